// A minimal HTTPS server on 127.0.0.1 with a certificate made on the spot:
// answers each request with the raw response listed for its path and keeps
// the request heads it saw.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::testing {

// A TCP socket listening on 127.0.0.1 at a port of the system's choice.
inline int loopback_listener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialising leaves sin_port at 0, which makes bind pick a free port; getsockname below
  // reads the chosen one back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Runs one server thread that takes connections one after another. The thread reads responses_,
// ctx_ and listen_fd_ without a lock because they are set before it starts; heads_ grows while a
// test may be reading it, so mutex_ guards it.
class TlsStandIn {
 public:
  explicit TlsStandIn(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading must not end the test run
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // The encoded version is one less than its name: 2 means X.509 v3, which extensions require.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same and key_ signs its own certificate, so the client needs just
    // this one PEM file as its trust root.
    X509_set_issuer_name(cert_, name);
    // A client that connects by address is matched against the IP entry here; CA:TRUE lets the
    // certificate act as its own issuer.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
      // X509_add_ext stores a copy, so ext is still ours to free.
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());

    ca_path_ = std::filesystem::temp_directory_path() / ("cv-tls-stand-in-" + std::to_string(::getpid()) + ".pem");
    if (FILE* f = std::fopen(ca_path_.c_str(), "w")) {
      PEM_write_X509(f, cert_);
      std::fclose(f);
    }
    ctx_ = SSL_CTX_new(TLS_server_method());
    // The context takes its own references, so the destructor still has to free cert_ and key_.
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);

    listen_fd_ = loopback_listener(port_);
    // Started last, since serve() uses the listener and the context at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes the blocked accept fail, which ends serve(). The join must
  // come before the frees, as the thread may still be answering with ctx_.
  ~TlsStandIn() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    std::error_code ec;
    std::filesystem::remove(ca_path_, ec);
  }
  TlsStandIn(const TlsStandIn&) = delete;
  TlsStandIn& operator=(const TlsStandIn&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return ca_path_.string(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake records no head, and the loop goes on to the next client.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }
  void answer(SSL* ssl) {
    std::string head;
    char buf[4096];
    // The whole head is searched after each read because the blank line may be split across two of
    // them.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer is written, so a client that has its response will find its
      // request in heads().
      heads_.push_back(head);
    }
    // "GET /a?x=1 HTTP/1.1" has its first space at 3 and the next at 10, giving the 6 characters
    // "/a?x=1": the query is part of the key.
    std::size_t sp = head.find(' ');
    std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    auto it = responses_.find(path);
    std::string out = it == responses_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : it->second;
    for (std::size_t off = 0; off < out.size();) {
      int n = SSL_write(ssl, out.data() + off, static_cast<int>(std::min<std::size_t>(out.size() - off, 1 << 16)));
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, std::string> responses_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::filesystem::path ca_path_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// headers must hold whole lines, each with its own CRLF, because Content-Length is appended
// straight after them; an empty string adds none.
inline std::string http_answer(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace cv::testing
