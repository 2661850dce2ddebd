#include "src/lib/local_model_http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <climits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

namespace quillmarsh {
namespace {

using Strand = asio::strand<asio::any_io_executor>;

bool curl_ready() {
  // libcurl's global set-up must run once before any handle exists.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One exchange: a multi handle with its one easy handle, the sockets libcurl opened through
// us (so that Asio owns them and no descriptor number is reused behind its back) and the
// timer libcurl asks for. Every libcurl call of an exchange runs on its strand; the
// callbacks libcurl makes come from inside those calls, so they run there too.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  using Done = std::function<void(ModelExchangeResult)>;

  Exchange(const asio::any_io_executor& executor, const LocalModelEndpoint& endpoint,
           std::string body, Done done)
      : strand_(asio::make_strand(executor)),
        timer_(strand_),
        endpoint_(endpoint),
        request_(std::move(body)),
        done_(std::move(done)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Reached without `done` having run only when the executor was shut down mid-exchange.
  ~Exchange() {
    finished_ = true;
    release_client();
  }

  const Strand& strand() const { return strand_; }

  void start() {
    if (!build_client() || curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      finish_unbuilt();
      return;
    }
    added_ = true;
    // Adding the handle asked for a timeout through on_timer; the exchange runs from there.
  }

 private:
  struct Socket {
    Socket(const Strand& strand, int fd) : descriptor(strand, fd), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    int fd;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits libcurl waits for
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  template <typename T>
  bool set(CURLoption option, T value) {
    return curl_easy_setopt(easy_, option, value) == CURLE_OK;
  }
  template <typename T>
  bool set_multi(CURLMoption option, T value) {
    return curl_multi_setopt(multi_, option, value) == CURLM_OK;
  }

  bool build_client() {
    if (!curl_ready()) return false;
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return false;
    for (const char* header : {"Content-Type: application/json",
                               // No 100-continue round: the server is local and answers at once.
                               "Expect:"}) {
      curl_slist* list = curl_slist_append(headers_, header);
      if (!list) return false;
      headers_ = list;
    }
    const std::string url = fmt::format("http://127.0.0.1:{}/api/generate", endpoint_.port);
    const long limit_ms = static_cast<long>(
        std::clamp<std::chrono::milliseconds::rep>(endpoint_.time_limit.count(), 1, LONG_MAX));
    return set(CURLOPT_URL, url.c_str()) &&
           // Plain HTTP only; a redirect would not be followed anyway.
           set(CURLOPT_PROTOCOLS_STR, "http") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
           // No proxy at all: none configured, none from http_proxy, all_proxy or the like.
           set(CURLOPT_PROXY, "") && set(CURLOPT_NOPROXY, "*") &&
           // One limit over the whole exchange; the connect limit is the same one, so that
           // libcurl's own default for connecting does not add a second.
           set(CURLOPT_TIMEOUT_MS, limit_ms) && set(CURLOPT_CONNECTTIMEOUT_MS, limit_ms) &&
           set(CURLOPT_NOSIGNAL, 1L) &&
           set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.size())) &&
           set(CURLOPT_POSTFIELDS, request_.data()) && set(CURLOPT_HTTPHEADER, headers_) &&
           set(CURLOPT_HEADERFUNCTION, &Exchange::on_header) && set(CURLOPT_HEADERDATA, this) &&
           set(CURLOPT_WRITEFUNCTION, &Exchange::on_body) && set(CURLOPT_WRITEDATA, this) &&
           set(CURLOPT_OPENSOCKETFUNCTION, &Exchange::on_open_socket) &&
           set(CURLOPT_OPENSOCKETDATA, this) &&
           set(CURLOPT_CLOSESOCKETFUNCTION, &Exchange::on_close_socket) &&
           set(CURLOPT_CLOSESOCKETDATA, this) &&
           set_multi(CURLMOPT_SOCKETFUNCTION, &Exchange::on_socket) &&
           set_multi(CURLMOPT_SOCKETDATA, this) &&
           set_multi(CURLMOPT_TIMERFUNCTION, &Exchange::on_timer) &&
           set_multi(CURLMOPT_TIMERDATA, this);
  }

  // Called by libcurl once per header line, the status line and the blank line that ends a
  // head included. The blank line of the final head decides the outcome's kind.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (self.head_complete_ || (line != "\r\n" && line != "\n")) return length;
    long status = 0;
    curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return length;  // an interim head; the final one follows
    self.head_complete_ = true;
    self.status_ = status;
    // Returning less than given ends the transfer: a failed status's body is never read.
    if (status > 299) return 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(self.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kModelReplyLimit)) {
      self.too_long_ = true;
      return 0;
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (length > kModelReplyLimit - self.body_.size()) {
      self.too_long_ = true;
      return 0;
    }
    try {
      self.body_.append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype purpose,
                                      curl_sockaddr* address) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    std::shared_ptr<Socket> socket;
    try {
      socket = std::make_shared<Socket>(self.strand_, fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    try {
      self.sockets_.emplace(fd, socket);
    } catch (...) {
      return CURL_SOCKET_BAD;  // the descriptor closes the socket as it goes
    }
    return fd;
  }

  static int on_close_socket(void* user, curl_socket_t fd) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    const auto it = self.sockets_.find(fd);
    if (it == self.sockets_.end()) return ::close(fd);
    close_socket(*it->second);
    self.sockets_.erase(it);
    return 0;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    const auto it = self.sockets_.find(fd);
    if (it == self.sockets_.end()) return 0;
    const std::shared_ptr<Socket> socket = it->second;
    socket->wanted = what == CURL_POLL_REMOVE ? 0 : what;
    if (socket->wanted == 0 || self.finished_) {
      asio::error_code ignored;
      socket->descriptor.cancel(ignored);
      return 0;
    }
    try {
      self.watch(socket);
    } catch (...) {
      return -1;
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    auto& self = *static_cast<Exchange*>(user);
    if (self.finished_) return 0;
    try {
      if (timeout_ms < 0) {
        self.timer_.cancel();
        return 0;
      }
      self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
      self.timer_.async_wait([self = self.shared_from_this()](const asio::error_code& error) {
        if (error || self->finished_) return;
        self->act(CURL_SOCKET_TIMEOUT, 0);
      });
    } catch (...) {
      return -1;
    }
    return 0;
  }

  static void close_socket(Socket& socket) {
    socket.closed = true;
    asio::error_code ignored;
    socket.descriptor.close(ignored);
  }

  // Keeps one wait per direction that libcurl asks for. A wait whose direction libcurl no
  // longer wants ends without effect; a cancelled one re-arms if the direction is wanted
  // again by then.
  void watch(const std::shared_ptr<Socket>& socket) {
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_read,
          [self = shared_from_this(), socket](const asio::error_code& error) {
            socket->reading = false;
            self->ready(socket, error, CURL_POLL_IN, CURL_CSELECT_IN);
          });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_write,
          [self = shared_from_this(), socket](const asio::error_code& error) {
            socket->writing = false;
            self->ready(socket, error, CURL_POLL_OUT, CURL_CSELECT_OUT);
          });
    }
  }

  void ready(const std::shared_ptr<Socket>& socket, const asio::error_code& error, int direction,
             int select) {
    if (finished_ || socket->closed) return;
    if (error != asio::error::operation_aborted && (socket->wanted & direction)) {
      act(socket->fd, error ? select | CURL_CSELECT_ERR : select);
      if (finished_ || socket->closed) return;
    }
    watch(socket);
  }

  void act(curl_socket_t fd, int select) {
    int running = 0;
    if (curl_multi_socket_action(multi_, fd, select, &running) != CURLM_OK) {
      finish(CURLE_FAILED_INIT);
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) {
        finish(message->data.result);
        return;
      }
    }
  }

  void finish(CURLcode result) {
    ModelExchangeResult outcome;
    outcome.status = status_;
    if (!head_complete_) {
      outcome.outcome = ModelExchangeOutcome::kNoReply;
    } else if (status_ < 200 || status_ > 299) {
      outcome.outcome = ModelExchangeOutcome::kStatusFailed;
    } else if (result != CURLE_OK || too_long_) {
      outcome.outcome = ModelExchangeOutcome::kBodyFailed;
    } else {
      outcome.outcome = ModelExchangeOutcome::kComplete;
      outcome.body = std::move(body_);
    }
    deliver(std::move(outcome));
  }

  void finish_unbuilt() {
    ModelExchangeResult outcome;
    outcome.outcome = ModelExchangeOutcome::kClientNotBuilt;
    deliver(std::move(outcome));
  }

  // The client and its connections end before `done` runs, whatever the outcome.
  void deliver(ModelExchangeResult outcome) {
    finished_ = true;
    release_client();
    timer_.cancel();
    body_.clear();
    body_.shrink_to_fit();
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(outcome));
  }

  void release_client() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (auto& entry : sockets_) close_socket(*entry.second);
    sockets_.clear();
  }

  Strand strand_;
  asio::steady_timer timer_;
  LocalModelEndpoint endpoint_;
  std::string request_;  // libcurl sends it from here without copying
  Done done_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  bool finished_ = false;
  bool head_complete_ = false;
  long status_ = 0;
  bool too_long_ = false;
  std::string body_;
};

}  // namespace

void post_to_model_server(const asio::any_io_executor& executor, const LocalModelEndpoint& endpoint,
                          std::string body, std::function<void(ModelExchangeResult)> done) {
  auto exchange = std::make_shared<Exchange>(executor, endpoint, std::move(body), std::move(done));
  asio::post(exchange->strand(), [exchange] { exchange->start(); });
}

}  // namespace quillmarsh
