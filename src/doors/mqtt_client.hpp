#pragma once

#include <string>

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

} // namespace tarvo::doors
