#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::doors {

enum class QoS { AtMostOnce = 0, AtLeastOnce = 1, ExactlyOnce = 2 };

// The shared MQTT client as commands see it. A publish is queued, not delivered: the link's
// own loop sends it as soon as the broker is reachable. Tests substitute a recording fake.
class MqttClient {
public:
    virtual ~MqttClient() = default;
    virtual Result<void> publish(std::string topic, std::string payload, QoS qos, bool retain) = 0;
    virtual Result<void> subscribe(std::string topic, QoS qos) = 0;
};

// A connection report: the payload of "mqtt-connection" and the answer of the status command.
struct MqttConnectionEvent {
    bool connected = false;
    std::optional<std::string> error;
};

void to_json(Json& json, MqttConnectionEvent const& event);

} // namespace tarvo::doors
