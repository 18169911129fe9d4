/*
 * A scripted HTTPS server on the loopback address, with the certificates it can present. The
 * openssl command line makes the certificates; the server loads one, listens, and runs an accept
 * thread that starts one thread per connection. Each connection answers a single request: it
 * records the target, looks up the response by path and sends it with the pauses, cuts or stalls
 * that response asks for. One mutex guards the responses, the request log and the worker list, and
 * the waiting loops poll a stop flag so that the destructor can join every thread.
 */
#include "https-test-server/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace https_test_server {

// Held as a member, the context is freed after the destructor's body has joined the threads that
// use it, and also when the constructor throws.
struct HttpsServer::SslContext {
  SSL_CTX* ctx = nullptr;
  ~SslContext() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

namespace {

void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  // The command's output is discarded, so the exception carries only the command line.
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Appended piece by piece: GCC 12 takes `"'" + std::string&&` for an overlapping copy.
std::string q(const std::filesystem::path& p) {
  std::string quoted(1, '\'');
  quoted += p.native();
  quoted += '\'';
  return quoted;
}

// Writes the self-signed pair name.key and name.pem, which make_leaf later finds by the same name.
void make_ca(const std::filesystem::path& dir, const std::string& name) {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
      q(dir / (name + ".key")) + " -out " + q(dir / (name + ".pem")) + " -days 30 -subj '/CN=" + name + "'");
}

// Makes a key and a signing request, then has the CA sign it, so make_ca must have run for `ca` in
// the same folder. A negative `days` puts the end of validity before the signing.
Certificate make_leaf(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                      const std::string& sans, int days) {
  const auto ext = dir / (name + ".ext");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=" << sans << "\nbasicConstraints=CA:FALSE\n";
  Certificate c{dir / (name + ".pem"), dir / (name + ".key")};
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + q(c.key) + " -out " +
      q(dir / (name + ".csr")) + " -subj '/CN=" + name + "'");
  run("openssl x509 -req -in " + q(dir / (name + ".csr")) + " -CA " + q(dir / (ca + ".pem")) + " -CAkey " +
      q(dir / (ca + ".key")) + " -CAcreateserial -out " + q(c.cert) + " -days " + std::to_string(days) +
      " -extfile " + q(ext));
  return c;
}

// Writes all bytes; false when the peer is gone.
bool ssl_write_all(SSL* ssl, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // SSL_write takes an int length, so large buffers go out in pieces of at most 1 MiB.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int n = SSL_write(ssl, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Each bad certificate differs from the good one in one respect: its names, its dates or its
// signer. Only the first CA is handed out as pki.ca, which leaves the second one unknown to a
// client that relies on it.
TestPki make_test_pki(const std::filesystem::path& folder) {
  const std::string names = "DNS:updates.merrow.test,DNS:downloads.merrow.test,DNS:other.merrow.test";
  make_ca(folder, "test-ca");
  make_ca(folder, "other-ca");
  TestPki pki;
  pki.ca = folder / "test-ca.pem";
  pki.good = make_leaf(folder, "good", "test-ca", names, 30);
  pki.wrong_name = make_leaf(folder, "wrong", "test-ca", "DNS:wrong.example", 30);
  pki.expired = make_leaf(folder, "expired", "test-ca", names, -1);
  pki.unknown_ca = make_leaf(folder, "stranger", "other-ca", names, 30);
  return pki;
}

void fill_pattern(std::uint64_t offset, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t n = offset + i;
    // A byte depends only on its absolute offset, so any range can be checked alone. The shifted
    // term breaks the 256-byte repeat: offset 0 gives 0, 1 gives 131, 2 gives 6, and 512 gives 1
    // rather than 0.
    out[i] = static_cast<std::uint8_t>((n * 131u + (n >> 9)) & 0xFFu);
  }
}

HttpsServer::HttpsServer(const Certificate& certificate) : ssl_(std::make_unique<SslContext>()) {
  // A client that drops the connection must not kill the test program on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  ssl_->ctx = SSL_CTX_new(TLS_server_method());
  if (ssl_->ctx == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(ssl_->ctx, certificate.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ssl_->ctx, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since the loop needs the listening socket, and a throw after this point would
  // destroy a running thread and end the program.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  stop_.store(true, std::memory_order_release);
  // The acceptor goes first, so that no worker is added after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The list is moved out so that the joins run without the mutex; a worker waiting for it in
    // serve could otherwise never finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
}

std::string HttpsServer::resolve_entry(const std::string& host) const {
  return host + ":" + std::to_string(port_) + ":127.0.0.1";
}

void HttpsServer::set_response(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  // Replaces the pointer, not the object: a connection already sending the old response holds its
  // own reference.
  responses_[path] = std::make_shared<const Response>(std::move(response));
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsServer::accept_loop() {
  while (!stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop goes unnoticed when no client connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsServer::serve(int fd) {
  // A silent client makes a read or write fail after five seconds, so it cannot hold up the
  // destructor's join forever.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ssl_->ctx);
  SSL_set_fd(ssl, fd);
  auto finish = [&] {
    SSL_free(ssl);
    ::close(fd);
  };
  // A client that refuses the certificate typically ends up here, before any request is recorded.
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    finish();
    return;
  }
  std::string head;
  char buf[4096];
  // Reads up to the blank line that ends the headers, or until 65536 bytes are held; a request
  // body is not interpreted.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      ERR_clear_error();
      finish();
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  // "GET /a?x=1 HTTP/1.1" gives the target /a?x=1 and the path /a. The log keeps the query, while
  // the lookup ignores it.
  const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  std::shared_ptr<const Response> response;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    // Copying the shared pointer lets the slow sending below run without the lock.
    if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
  }
  Response not_found;
  not_found.status = 404;
  const Response& r = response ? *response : not_found;
  // A generated size takes precedence over the body, and its bytes come from fill_pattern piece by
  // piece, so large downloads need little memory.
  const std::uint64_t size = r.generated_size > 0 ? r.generated_size : r.body.size();
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  // The declared length may differ from what is sent, so a test can script a wrong one.
  if (r.send_length) out += "Content-Length: " + std::to_string(r.declared_length.value_or(size)) + "\r\n";
  out += "\r\n";
  bool ok = ssl_write_all(ssl, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  auto pause_until_stop = [&](std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!stopping() && std::chrono::steady_clock::now() < end) {
      // Short sleeps instead of one long one, so that a stop cuts the pause short.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  if (ok && r.pause_before_body.count() > 0) pause_until_stop(r.pause_before_body);
  std::uint64_t limit = size;
  // The smallest limit wins: size 1000, truncation at 600 and a stall at 300 send 300 bytes. With
  // truncation set, the connection then closes instead of stalling.
  if (r.truncate_after) limit = std::min(limit, *r.truncate_after);
  if (r.stall_after) limit = std::min(limit, *r.stall_after);
  // At least one byte, or a piece size of zero would keep the loop from advancing.
  std::vector<std::uint8_t> chunk(std::max<std::size_t>(1, r.piece_bytes));
  std::uint64_t sent = 0;
  while (ok && sent < limit && !stopping()) {
    if (sent > 0 && r.piece_pause.count() > 0) pause_until_stop(r.piece_pause);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - sent));
    if (r.generated_size > 0) {
      fill_pattern(sent, std::span(chunk.data(), n));
      ok = ssl_write_all(ssl, chunk.data(), n);
    } else {
      ok = ssl_write_all(ssl, reinterpret_cast<const std::uint8_t*>(r.body.data()) + sent, n);
    }
    sent += n;
  }
  if (ok && r.stall_after && !r.truncate_after) {
    // Until the server stops or the client goes away.
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char probe;
        // Peeking detects a closed connection without taking bytes from the TLS stream.
        if (::recv(fd, &probe, 1, MSG_PEEK) <= 0) break;
      }
    }
  }
  // A truncated response skips the TLS closing alert, so the client sees the connection break off
  // rather than end in order.
  if (ok && !r.truncate_after) SSL_shutdown(ssl);
  ERR_clear_error();
  finish();
}

}  // namespace https_test_server
