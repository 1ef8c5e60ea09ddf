/*
 * Builds the surroundings the studio tests run in: an isolated loopback network, a one-thread HTTP
 * server, a headless browser and coroutines that talk to its DevTools endpoint. The network
 * namespace has to come first, since threads and processes started afterwards inherit it. The
 * server then offers the fake page, the browser opens it, and wait_for_page polls until the page's
 * script object exists. From there eval_in_page and browser_call open a fresh DevTools session per
 * call. The server, browser and io thread are each ended by their destructors.
 */
#include "browser_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json_reader.h"

#ifndef FAKE_STUDIO_DIR
#error "FAKE_STUDIO_DIR must name the fake studio page folder"
#endif

namespace cv::test {

std::string enter_private_network() {
  // The static makes the work happen once; later calls return the first result and do not move
  // into yet another namespace.
  static std::string result = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    // Nothing is sent through this socket; the interface ioctls just need one as a handle.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    // ifr starts zeroed and one byte is held back, so the name stays terminated.
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    // A new namespace starts with its loopback down. The current flags are read first so that the
    // write below adds IFF_UP and keeps the others.
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
      err = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    } else {
      ifr.ifr_flags |= IFF_UP;
      if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) err = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    }
    close(fd);
    return err;
  }();
  return result;
}

HttpServer::HttpServer(std::uint16_t port, Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a fixed port be bound again while connections of an earlier server still linger in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0) {
    throw std::runtime_error(std::string("test server cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel has chosen the number, so it is read back for port() and origin().
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the socket and the handler at once. Clients may connect as
  // soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // The flag is set before the shutdown, which wakes a blocked accept4: serve() then reads the
  // flag to tell the end from a passing error.
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  close(listen_fd_);
  thread_.join();
}

// Handles one connection at a time and one request on each, so the handler runs on this thread
// without overlapping itself.
void HttpServer::serve() {
  while (!stopping_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the head. A request body is not interpreted.
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string target = "/";
    if (auto sp = request.find(' '); sp != std::string::npos) {
      auto sp2 = request.find(' ', sp + 1);
      // For "GET /studio/a?x=1 HTTP/1.1" this yields "/studio/a?x=1", query included. Without any
      // space the target stays "/".
      target = request.substr(sp + 1, sp2 - sp - 1);
    }
    HttpReply reply = handler_(target);
    std::ostringstream head;
    head << "HTTP/1.1 " << reply.status << " X\r\nContent-Type: " << reply.content_type
         << "\r\nContent-Length: " << reply.body.size() << "\r\nConnection: close\r\n";
    for (auto& [k, v] : reply.headers) head << k << ": " << v << "\r\n";
    head << "\r\n";
    std::string out = head.str() + reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a vanished client
      // into an error instead of a SIGPIPE that would end the test process.
      auto n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Ends the reply but keeps reading until the client closes. Closing with unread input could
    // reset the connection and lose the tail of the reply.
    shutdown(fd, SHUT_WR);
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }
}

HttpServer::Handler fake_studio_handler() {
  return [](const std::string& target) {
    HttpReply r;
    auto path = target.substr(0, target.find('?'));
    if (path.rfind("/webcast/", 0) == 0) {
      r.content_type = "application/json";
      r.body = "{}";
      return r;
    }
    const std::string prefix = "/studio/";
    auto name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
    // Only a plain file name directly in the page folder is served; a slash or two dots gives 404.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
      r.status = 404;
      return r;
    }
    std::ifstream in(std::string(FAKE_STUDIO_DIR) + "/" + name, std::ios::binary);
    if (!in) {
      r.status = 404;
      return r;
    }
    std::ostringstream body;
    body << in.rdbuf();
    r.body = body.str();
    r.content_type = name.ends_with(".js") ? "text/javascript" : "text/html; charset=utf-8";
    return r;
  };
}

Chromium::Chromium(const std::vector<std::string>& urls) {
  // mkdtemp fills in the X characters in place, so this must be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/cv-studio-chromium-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  profile_dir_ = tmpl;
  std::vector<std::string> args = {"chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-port=9222",
                                   "--user-data-dir=" + profile_dir_};
  for (const auto& u : urls) args.push_back(u);
  pid_ = fork();
  if (pid_ == 0) {
    // Gives the browser a process group of its own, numbered like its pid, so the destructor can
    // reach its helper processes too.
    setpgid(0, 0);
    int null = open((profile_dir_ + "/chromium.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until execvp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("chromium", argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
}

Chromium::~Chromium() {
  // A failed fork leaves -1, and negating that would aim the signal at process 1.
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  // The error_code form does not throw on a file system error, which matters inside a destructor.
  std::filesystem::remove_all(profile_dir_, ec);
}

// The guard keeps run() from returning while there is no work. It is declared before the thread,
// so it is already in place when run() starts.
IoThread::IoThread()
    : guard_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          ioc_.get_executor())),
      thread_([this] { ioc_.run(); }) {}

IoThread::~IoThread() {
  guard_.reset();
  // stop() makes run() return even with operations pending; the join then ends the thread before
  // the context is destroyed.
  ioc_.stop();
  thread_.join();
}

Awaitable<Json> listing() {
  auto body = co_await devtools_http_get(target_list_path());
  // An unreachable endpoint looks like an empty list, so a polling caller simply tries again while
  // the browser starts.
  if (!body) co_return Json::array();
  co_return json::parse(*body).value_or(Json::array());
}

// The first matching page wins. The texts are taken by value because the coroutine frame must own
// them across its suspensions.
Awaitable<Result<Json>> eval_in_page(std::string url_part, std::string script) {
  auto list = co_await listing();
  for (const auto& t : list) {
    if (t.value("type", "") != "page" || t.value("url", "").find(url_part) == std::string::npos) continue;
    auto session = co_await cdp_ws_connect(t.value("webSocketDebuggerUrl", ""));
    if (!session) co_return Failure{session.error()};
    co_return co_await cdp_evaluate(*session, script);
  }
  co_return Failure{"no page like " + url_part};
}

Awaitable<Result<Json>> browser_call(std::string method, Json params) {
  // The version document gives the address of the browser as a whole, while the listing gives one
  // address per page.
  auto body = co_await devtools_http_get(version_path());
  if (!body) co_return Failure{body.error()};
  auto doc = json::parse(*body).value_or(Json::object());
  auto session = co_await cdp_ws_connect(doc.value("webSocketDebuggerUrl", ""));
  if (!session) co_return Failure{session.error()};
  co_return co_await cdp_call(*session, std::move(method), std::move(params));
}

Awaitable<bool> wait_for_page(std::string url_part) {
  auto ex = co_await boost::asio::this_coro::executor;
  // 300 rounds with 100 ms pauses make about 30 seconds, plus the time the requests take.
  for (int i = 0; i < 300; ++i) {
    auto list = co_await listing();
    for (const auto& t : list) {
      if (t.value("type", "") == "page" && t.value("url", "").find(url_part) != std::string::npos) {
        // The page's scripts have run once fakeStudio exists.
        auto ready = co_await eval_in_page(url_part, "typeof window.fakeStudio === 'object'");
        // A failed evaluation or a false answer just leads to another round.
        if (ready && *ready == true) co_return true;
      }
    }
    boost::asio::steady_timer pause(ex, std::chrono::milliseconds(100));
    // Awaiting the timer leaves the io thread free for other work, which a sleep would block.
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  co_return false;
}

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the limit catches a condition that came true during the final 20 ms
  // sleep, and means a zero limit still tests once.
  return ready();
}

}  // namespace cv::test
