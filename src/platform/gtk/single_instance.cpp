/*
 * Settles whether this launch runs or defers to one already running, by trying to listen on a
 * socket address derived from the data folder. The listener runs its stored callback for each
 * connection; a launch that cannot listen connects instead, and the connection alone is the
 * message, with no data sent.
 */
#include "platform/gtk/single_instance.h"

#include <string>

#include "platform/single_instance_name.h"

namespace vellora::gtk {

namespace {

GObjectPtr<GSocketAddress> address_for(const std::string& name) {
  // The length is passed because an abstract name is compared by its exact bytes, not up to a
  // terminator.
  return GObjectPtr<GSocketAddress>(g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()),
                                                                        G_UNIX_SOCKET_ADDRESS_ABSTRACT));
}

}  // namespace

gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->on_present_) instance->on_present_();
  return FALSE;
}

SingleInstance::Role SingleInstance::claim(const std::filesystem::path& data_dir, std::function<void()> on_present) {
  auto address = address_for(single_instance_name(data_dir));
  GObjectPtr<GSocketService> service(g_socket_service_new());
  GError* raw = nullptr;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw)) {
    on_present_ = std::move(on_present);
    // The handler keeps a bare `this`, so the object must stay at its address while the service
    // runs.
    g_signal_connect(service.get(), "incoming", G_CALLBACK(&SingleInstance::on_incoming), this);
    g_socket_service_start(service.get());
    service_ = std::move(service);
    return Role::Primary;
  }
  GErrorPtr listen_error(raw);
  // The name is taken: hand over to the instance that holds it. If nobody
  // answers, the name was released in between; run on our own.
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
  return connection ? Role::HandedOver : Role::Primary;
}

void SingleInstance::release() {
  if (!service_) return;
  g_socket_service_stop(service_.get());
  // Stopping only ends the accepting; closing the listener is what frees the name.
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  service_.reset();
  on_present_ = nullptr;
}

}  // namespace vellora::gtk
