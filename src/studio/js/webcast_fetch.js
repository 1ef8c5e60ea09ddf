fetch(__URL__, { method: "GET", credentials: "include", headers: { accept: "application/json" } }).then((r) => r.json())
