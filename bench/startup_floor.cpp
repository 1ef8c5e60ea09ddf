// The start-up floor for host_bench.mjs: a trivial program that needs the
// same shared libraries as the service at start (libssl, libcrypto and the
// C++ runtime), writes a ready line, and idles until its input ends. What the
// service takes beyond this is its own start-up.
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <iostream>
#include <string>

// Referenced, never called, so the libraries are loaded and relocated as
// the service's are.
auto* volatile keep_libssl = &SSL_CTX_new;
auto* volatile keep_libcrypto = &EVP_sha256;

int main() {
  std::cout << "{\"type\":\"ready\"}" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}
