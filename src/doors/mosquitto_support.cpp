/*
 * Holds the libmosquitto set-up, error texts and packet arithmetic that its adapters share.
 */
#include "doors/mosquitto_support.hpp"

#include <cstring>
#include <mosquitto.h>
#include <mutex>

namespace tarvo::doors::mosq {

void ensure_library()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string error_text(int code, int saved_errno)
{
    if (code == MOSQ_ERR_ERRNO)
        return std::strerror(saved_errno);
    return mosquitto_strerror(code);
}

std::size_t publish_packet_size(std::size_t topic_bytes, std::size_t payload_bytes, int qos)
{
    // Topic length field, topic, packet id above QoS 0, payload. The length prefix holds 7 bits
    // per byte: topic 10, payload 200, QoS 1 gives 214, two length bytes, 217 in total.
    std::size_t remaining = 2 + topic_bytes + (qos > 0 ? 2 : 0) + payload_bytes;
    std::size_t length_bytes = 1;
    for (auto rest = remaining >> 7; rest > 0; rest >>= 7)
        ++length_bytes;
    return 1 + length_bytes + remaining;
}

} // namespace tarvo::doors::mosq
