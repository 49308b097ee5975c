#include "desktop/single_instance.h"

#include <iostream>
#include <string>

#include "platform/single_instance_name.h"

namespace vellora::gtk {

gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  // Anyone can connect to an abstract name: only a launch of this user
  // brings the window forward.
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  if (!peer_is_this_user(fd) || !instance->on_present_) return FALSE;
  // The launch writes its greeting, if any, and closes: read until then,
  // without holding up the window. The connection lives until it is read.
  g_object_set_data(G_OBJECT(connection), "vellora-instance", instance);
  g_input_stream_read_bytes_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), kHandoverGreetingMaxBytes,
                                  G_PRIORITY_DEFAULT, instance->reading_.get(), &SingleInstance::on_greeting,
                                  g_object_ref(connection));
  return FALSE;
}

void SingleInstance::on_greeting(GObject* stream, GAsyncResult* result, gpointer connection) {
  GObjectPtr<GSocketConnection> held(G_SOCKET_CONNECTION(connection));
  GError* raw = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &raw);
  GErrorPtr error(raw);
  // Given up with the name: the instance may be gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  std::optional<std::string> version;
  if (bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    version = handover_version(std::string_view(data ? data : "", size));
    g_bytes_unref(bytes);
  }
  auto* instance = static_cast<SingleInstance*>(g_object_get_data(G_OBJECT(held.get()), "vellora-instance"));
  if (instance && instance->on_present_) instance->on_present_(std::move(version));
}

SingleInstance::Role SingleInstance::claim(const std::filesystem::path& data_dir, std::string_view version,
                                           OnPresent on_present) {
  using Outcome = SingleInstanceClaim::Outcome;
  const std::string name = single_instance_name(data_dir);
  auto claimed = claim_single_instance_name(name, handover_greeting(version));
  switch (claimed.outcome) {
    case Outcome::HandedOver: return Role::HandedOver;
    case Outcome::HeldByOtherUser:
      // The folder's own lock still keeps a second program of this user off
      // the data; only the hand-over of a second launch is lost.
      std::cerr << "vellora: another account holds the name " << name
                << " of this data folder; running without handing later launches over" << std::endl;
      return Role::Primary;
    case Outcome::NoAnswer: return Role::Primary;  // the holder has just gone: run on our own
    case Outcome::Claimed: break;
  }
  GError* raw = nullptr;
  GObjectPtr<GSocket> socket(g_socket_new_from_fd(claimed.listener.get(), &raw));
  if (!socket) {
    GErrorPtr error(raw);
    return Role::Primary;
  }
  claimed.listener.release();  // the socket owns it now
  GObjectPtr<GSocketService> service(g_socket_service_new());
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service.get()), socket.get(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return Role::Primary;
  }
  on_present_ = std::move(on_present);
  reading_.reset(g_cancellable_new());
  g_signal_connect(service.get(), "incoming", G_CALLBACK(&SingleInstance::on_incoming), this);
  g_socket_service_start(service.get());
  service_ = std::move(service);
  return Role::Primary;
}

void SingleInstance::release() {
  if (!service_) return;
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  service_.reset();
  if (reading_) g_cancellable_cancel(reading_.get());
  reading_.reset();
  on_present_ = nullptr;
}

}  // namespace vellora::gtk
