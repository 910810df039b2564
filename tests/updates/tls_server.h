#pragma once
// A small HTTPS server on 127.0.0.1 for the updater tests: one connection at a time, fixed
// answers by path, answers that stall until the server ends, and answers that trickle on until
// the client leaves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ostrel::updates::testing {

struct Answer {
  int status = 200;
  std::string body;
  bool stall = false;           // send nothing at all
  bool stall_after_head = false;  // send the head and part of the body, then nothing
  std::string location = {};      // a redirection's target
  std::optional<std::uint64_t> declared_length = {};  // the Content-Length sent, when not the body's
  std::size_t trickle = 0;  // after the body, records of this many bytes until the client leaves
};

class TlsServer {
 public:
  TlsServer(const std::string& cert_file, const std::string& key_file) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that leaves mid-answer ends the answer, not the test
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load " + cert_file);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      throw std::runtime_error("test server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Requests that got as far as naming a path.
  int requests() const { return requests_; }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }
  void pause_until_stopped() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void serve() {
    while (wait_readable(fd_)) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval limit{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) handle(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
      ERR_clear_error();
    }
  }

  void handle(SSL* ssl) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = head.find(' ') + 1;
    std::string path = head.substr(start, head.find(' ', start) - start);
    ++requests_;
    Answer a;
    {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(path);
      a = it != answers_.end() ? it->second : Answer{404, "not found"};
    }
    if (a.stall) return pause_until_stopped();
    const std::uint64_t length = a.declared_length.value_or(a.body.size());
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(length) +
                      "\r\nConnection: close\r\n";
    if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
    out += "\r\n";
    if (a.stall_after_head) {
      out += a.body.substr(0, a.body.size() / 2);
      SSL_write(ssl, out.data(), static_cast<int>(out.size()));
      return pause_until_stopped();
    }
    out += a.body;
    if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) return;
    if (a.trickle > 0) {
      const std::string piece(a.trickle, 'x');
      while (!stop_ && SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) > 0) {
      }
    } else if (a.declared_length) {
      (void)wait_readable(SSL_get_fd(ssl));  // the rest never comes; the client leaves first
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::thread thread_;
};

}  // namespace ostrel::updates::testing
