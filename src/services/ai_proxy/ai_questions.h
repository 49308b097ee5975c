// The question service of the application state: what a question's
// blocking job needs besides the key store (the transport, the provider
// addresses, the command-line route) and how long its command watches it.
//
// A job may outlive the command that started it (the command answers at its
// deadline or on cancel): the job holds shared ownership of the transport
// and of the command-line route, and the application's pools are drained
// before the state that owns the key store goes.
#pragma once

#include <chrono>
#include <memory>

#include "services/ai_proxy/ai_request.h"
#include "services/ai_proxy/cloud_ai.h"

namespace vellora {

struct AiQuestions {
  std::shared_ptr<AiTransport> transport;
  AiCloudEndpoints endpoints;
  std::shared_ptr<const AiCliAsk> cli_ask;
  // How long the command watches a job: the provider's time plus a second.
  std::chrono::milliseconds cloud_watch{16'000};
  std::chrono::milliseconds cli_watch{121'000};

  std::chrono::milliseconds watch_for(std::string_view provider) const {
    return is_ai_cli_provider(provider) ? cli_watch : cloud_watch;
  }
};

}  // namespace vellora
