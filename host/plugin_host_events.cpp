/*
 * Moves events between the plug-in, host resources and subscribers on bus_. A host resource change
 * is tapped, then delivered at once, or queued when it happens inside a host entry. An event the
 * plug-in sends is decoded, kept in events_, tapped and then relayed, and a relay only ever
 * queues, so followers run on a later RunPending. Subscribing and unsubscribing check their
 * arguments and forward to bus_.
 */
#include <string>
#include <string_view>

#include "framework/events/event_name.h"
#include "framework/hostapi/host_value_codec.h"
#include "host/plugin_host.h"

// PluginHost's events: what the plug-in sends is kept, tapped and relayed to
// its followers; host resource changes reach the followers of their events;
// and the plug-in's subscriptions.

namespace Zorv::Host {

void PluginHost::OnResourceEvent(const std::string& name, const BindingProperty& payload) {
  if (tap_) {
    // Delete and Update map to their own codes, and anything else, including a missing eventType,
    // is tapped as a create.
    const std::string_view type = payload.find("eventType").asString();
    tap_(TappedEvent{name, std::string(payload.find("uri").asString()),
                     type == "Delete"   ? uint32_t{PLUGIN_RESOURCE_EVENT_DELETE}
                     : type == "Update" ? uint32_t{PLUGIN_RESOURCE_EVENT_UPDATE}
                                        : uint32_t{PLUGIN_RESOURCE_EVENT_CREATE},
                     payload.find("data")});
  }
  // A positive depth means a host entry is running. Queuing lets what it causes run later instead
  // of nested inside the plug-in's call.
  if (depth_ > 0) {
    bus_.Queue(name, payload);
  } else {
    bus_.Deliver(name, payload);
  }
}

void PluginHost::SendEvent(const EventRecord* event) {
  if (!event || !event->name) {
    Fault("SendEvent: no event or name");
    return;
  }
  if (!Running("SendEvent")) return;
  BindingResult payload = DecodeHostValue(event->payload);
  if (!payload.success) {
    Fault("SendEvent: payload of " + std::string(event->name) + ": " +
          std::string(payload.error()));
    return;
  }
  // The event is stored before it is tapped and relayed, so both read the stored copy through
  // events_.back().
  events_.push_back(PublishedEvent{event->name, std::move(payload.value), event->eventType});
  if (tap_) {
    const PublishedEvent& sent = events_.back();
    // Only a name starting with a slash is tapped with itself as the URI; any other name is tapped
    // with an empty one.
    tap_(TappedEvent{sent.name, sent.name.starts_with('/') ? sent.name : std::string(),
                     sent.eventType, sent.payload});
  }
  Relay(events_.back());
}

void PluginHost::Relay(const PublishedEvent& event) {
  const std::string_view name = event.name;
  // A slash name gets a resource-event payload queued under both the name and its client event
  // name. Names starting with OnJsonApiEvent_ are not relayed. Any other name is queued with its
  // payload as sent.
  if (name.starts_with('/')) {
    const BindingProperty resourceEvent =
        ResourceEventPayload(name, event.eventType, event.payload);
    bus_.Queue(event.name, resourceEvent);
    bus_.Queue(Client::EventNameForUrl(name), resourceEvent);
  } else if (!name.starts_with("OnJsonApiEvent_")) {
    bus_.Queue(event.name, event.payload);
  }
}

void PluginHost::SubscribeEvent(const char* name, uint32_t hostHandle, HostEventCallback callback,
                                void* context, uint32_t flag) {
  if (!name || !callback) {
    Fault("SubscribeEvent: no name or callback");
    return;
  }
  if (!Running("SubscribeEvent")) return;
  // A mismatched handle is reported, but the subscription is still made.
  if (hostHandle != hostApi_.hostHandle) {
    Fault("SubscribeEvent: host handle " + std::to_string(hostHandle) + " for " + name);
  }
  bus_.Subscribe(EventBus::Subscription{name, hostHandle, callback, context, flag});
}

void PluginHost::UnsubscribeEvent(const char* name, uint32_t hostHandle) {
  if (!name) {
    Fault("UnsubscribeEvent: no name");
    return;
  }
  if (!Running("UnsubscribeEvent")) return;
  // The name is recorded before the bus is asked, so a failed unsubscribe is listed too.
  unsubscribed_.emplace_back(name);
  if (!bus_.Unsubscribe(name, hostHandle)) {
    Fault("UnsubscribeEvent: not subscribed to " + std::string(name));
  }
}

}  // namespace Zorv::Host
