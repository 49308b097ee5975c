/*
 * Runs one HTTP exchange on the calling thread by driving a libcurl easy handle through a multi
 * handle, so that the loop in perform regains control between waits and can look at cancel,
 * closing and stall. The callbacks on_body and on_header run inside curl_multi_perform on that
 * same thread and share a Transfer with the loop, which needs no lock: they gather the answer,
 * renew the time of the last byte and note why they stopped. Those notes are read before libcurl's
 * result code, which says only that a write failed.
 */
#include "util/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "util/text.h"

namespace vellora::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting exchange looks at its cancel flag, stall and deadline.
constexpr std::chrono::milliseconds kPollInterval{50};

void global_init() {
  static std::once_flag once;
  // The global setup must come before the first handle; threads that arrive together wait here
  // until it is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Lives on the stack of perform and borrows the request and the sink, so it is valid only during
// that call.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  const Sink* sink = nullptr;
  Response response;
  std::uint64_t received = 0;
  Clock::time_point last_byte;
  bool too_large = false;
  bool sink_refused = false;
  bool status_asked = false;
  bool status_refused = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_byte = Clock::now();
  // Counts bodies that declare no length. The cap itself is allowed: with a cap of 10 and 6
  // received, a chunk of 4 passes and one of 5 is refused whole.
  if (t->received + n > t->request->max_response_bytes) {
    t->too_large = true;
    return 0;
  }
  // An answer without a body never gets here, so accept_status is not asked about it.
  if (!t->status_asked && t->sink != nullptr && *t->sink && t->request->accept_status) {
    t->status_asked = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!t->request->accept_status(status)) {
      t->status_refused = true;
      return 0;
    }
  }
  t->received += n;
  if (t->sink != nullptr && *t->sink) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_refused = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_byte = Clock::now();
  std::string_view line(data, n);
  // Each response of a redirect chain starts with its status line.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped here.
  if (colon == std::string_view::npos) return n;
  std::string name = lower_ascii(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->response.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

Error failure(Failure kind, std::string message) { return Error{kind, std::move(message)}; }

// The flags go first because a callback's stop reaches this point as a plain write error.
// CURLE_FILESIZE_EXCEEDED covers a declared length over the cap, where on_body may never have run.
Error from_curl(CURLcode code, const Transfer& t, bool followed) {
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return failure(Failure::TooLarge, "response too large");
  if (t.sink_refused) return failure(Failure::Sink, "response not stored");
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return failure(Failure::Timeout, curl_easy_strerror(code));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a redirect this is the server sending us somewhere refused.
      if (followed) return failure(Failure::Network, "redirect refused");
      return failure(Failure::BadUrl, curl_easy_strerror(code));
    case CURLE_URL_MALFORMAT: return failure(Failure::BadUrl, curl_easy_strerror(code));
    default: return failure(Failure::Network, curl_easy_strerror(code));
  }
}

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

Outcome perform(const Request& request) { return perform(request, Sink{}); }

Outcome perform(const Request& request, const Sink& sink) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(failure(Failure::Network, "HTTP client unavailable"));

  Transfer t;
  t.easy = easy.get();
  t.request = &request;
  t.sink = &sink;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.direct) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  if (request.redirects == Redirects::HttpsOnly) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // The line is copied into the list. On failure the old list still belongs to `headers` and is
    // freed on return; on success the head may be the same pointer, so it is released before the
    // reset, which would otherwise free the list it is about to keep.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::unexpected(failure(Failure::Network, "HTTP client unavailable"));
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and
  // wait for a server that never answers it.
  {
    // A name with nothing after its colon tells libcurl to leave that header out.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next == nullptr) return std::unexpected(failure(Failure::Network, "HTTP client unavailable"));
    (void)headers.release();
    headers.reset(next);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body hold NUL bytes. libcurl does not copy the body, so the request
    // must stay unchanged until the exchange ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    // Replaces only the method word; a body given below is still sent the way a POST sends it.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    return std::unexpected(failure(Failure::Network, "HTTP client unavailable"));
  // Declared after the handles and the header list, so it is destroyed first: the easy handle
  // leaves the multi handle before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), h};

  // Adds the status received so far, so a caller can tell a broken answer from none at all.
  auto failed = [h](Error e) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &e.status);
    return std::unexpected(std::move(e));
  };
  t.last_byte = Clock::now();
  bool connected = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
      return failed(failure(Failure::Network, "HTTP client failed"));
    // Looked at before cancel, so an exchange that finished in this round is returned even when
    // the flag was set meanwhile.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    if ((request.cancel && request.cancel->load()) || request.closing.closing())
      return failed(failure(Failure::Cancelled, "cancelled"));
    if (request.stall_timeout.count() > 0) {
      // The stall clock starts once connected: connecting has its own limit.
      if (!connected) {
        curl_off_t connect_us = 0;
        if (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK && connect_us > 0) {
          connected = true;
          t.last_byte = Clock::now();
        }
      } else if (Clock::now() - t.last_byte > request.stall_timeout) {
        return failed(failure(Failure::Stalled, "no data received in time"));
      }
    }
    int fds = 0;
    // Returns early when a socket has something to do, so the interval bounds only the delay of
    // the checks above, not the speed of the transfer.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPollInterval.count()), &fds);
  }
  // A status turned down by accept_status also ends as a write error, but it counts as an answer
  // and falls through with an empty body.
  if (result != CURLE_OK && !t.status_refused) {
    std::string_view url = request.url;
    std::string scheme = lower_ascii(url.substr(0, url.find(':')));
    return failed(from_curl(result, t, scheme == "http" || scheme == "https"));
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  // The text belongs to the easy handle, so it is copied before the handle is cleaned up.
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
    t.response.effective_url = effective;
  return std::move(t.response);
}

}  // namespace vellora::http
