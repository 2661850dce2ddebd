// A stand-in for the local model server, for tests: it listens on a free port of
// 127.0.0.1, reads each request whole, records its bytes and plays one scripted reply per
// connection (bytes, pauses, a hold until released), then closes. It stops itself after
// its lifetime and when it is destroyed, so a test that forgets it cannot hang.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmarsh::test {

// One step of a scripted reply: write `bytes`, then wait `pause`, then (if `hold`) wait
// until the test releases the server.
struct ReplyStep {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  bool hold = false;
};
using ScriptedReply = std::vector<ReplyStep>;

// A whole reply with a Content-Length head.
inline std::string http_reply(int status, std::string_view body,
                              std::string_view extra_headers = "") {
  return fmt::format(
      "HTTP/1.1 {} Scripted\r\nContent-Type: application/json\r\n{}"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, extra_headers, body.size(), body);
}

// A reply head for a chunked body, and the chunks that follow it.
inline std::string chunked_head(int status) {
  return fmt::format(
      "HTTP/1.1 {} Scripted\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n",
      status);
}
inline std::string chunk(std::string_view data) {
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

class StandInModelServer {
 public:
  // Connection i plays replies[i], the last reply repeating for any further connection.
  explicit StandInModelServer(std::vector<ScriptedReply> replies,
                              std::chrono::seconds lifetime = std::chrono::seconds(60))
      : replies_(std::move(replies)),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        gate_(io_, asio::steady_timer::time_point::max()) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this, lifetime] { io_.run_for(lifetime); });
  }
  StandInModelServer(const StandInModelServer&) = delete;
  StandInModelServer& operator=(const StandInModelServer&) = delete;
  ~StandInModelServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // The bytes of every request read so far, head and body, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Whether `count` requests have been read within `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // Lets every held reply, and every later one, go on.
  void release() {
    asio::post(io_, [this] {
      released_ = true;
      gate_.cancel();
    });
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::error_code error;
      asio::ip::tcp::socket socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        index = connections_++;
      }
      const ScriptedReply& reply =
          replies_.empty() ? kNoReply : replies_[std::min(index, replies_.size() - 1)];
      asio::co_spawn(io_, serve(std::move(socket), reply), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket, const ScriptedReply& reply) {
    asio::error_code error;
    std::string request;
    const std::size_t head_end =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                        asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    const std::size_t want = head_end + content_length(request.substr(0, head_end));
    if (request.size() < want) {
      co_await asio::async_read(socket, asio::dynamic_buffer(request),
                                asio::transfer_exactly(want - request.size()),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    arrived_.notify_all();
    asio::steady_timer pause(io_);
    for (const ReplyStep& step : reply) {
      if (!step.bytes.empty()) {
        co_await asio::async_write(socket, asio::buffer(step.bytes),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
      }
      if (step.pause.count() > 0) {
        pause.expires_after(step.pause);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      }
      if (step.hold && !released_) {
        co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, error));
      }
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    socket.close(error);
  }

  static std::size_t content_length(std::string head) {
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(head.substr(at + 17));
  }

  static inline const ScriptedReply kNoReply{};

  std::vector<ScriptedReply> replies_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer gate_;
  bool released_ = false;  // touched on the server's thread only
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::size_t connections_ = 0;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then let go).
inline std::uint16_t unused_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

}  // namespace quillmarsh::test
