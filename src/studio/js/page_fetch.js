fetch(__URL__, __INIT__).then((r) => r.json())
