#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_server.h"

namespace vellora::test {

// The feedback server on 127.0.0.1: answers posts to "/v1/feedback" with the
// scripted answers in order (201 "{}" once they run out) and keeps what it
// received.
class FakeFeedbackServer {
 public:
  struct Answer {
    int status = 201;
    std::string body = "{}";
  };
  struct Received {
    std::string body;
    httplib::Headers headers;
  };

  FakeFeedbackServer() {
    local_.server.Post("/v1/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_.push_back({req.body, req.headers});
      Answer answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      res.status = answer.status;
      if (answer.status >= 300 && answer.status < 400) res.set_header("Location", "/v1/moved");
      res.set_content(answer.body, "application/json");
    });
    // A followed redirect would land here.
    local_.server.Post("/v1/moved", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++redirected_;
      res.status = 500;
    });
    local_.start();
  }

  // Scheme, host and "/", as the configuration gives base addresses.
  std::string base() const { return local_.url("/"); }
  std::string endpoint() const { return local_.url("/v1/feedback"); }

  void answer(int status, std::string body = "{}") {
    std::lock_guard lock(mutex_);
    answers_.push_back({status, std::move(body)});
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int redirected() {
    std::lock_guard lock(mutex_);
    return redirected_;
  }

 private:
  LocalServer local_;
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Received> received_;
  int redirected_ = 0;
};

// A base address on 127.0.0.1 where nothing listens: sends get no answer.
inline std::string closed_base() {
  LocalServer gone;
  gone.start();
  std::string base = gone.url("/");
  gone.stop();
  return base;
}

}  // namespace vellora::test
