#pragma once

// Shared by the two libmosquitto adapters (the link and the connection test). Include only
// from .cpp files that include mosquitto.h themselves.

#include <cstddef>
#include <string>

namespace tarvo::doors::mosq {

// Initialises libmosquitto once per process.
void ensure_library();

// The library's text for a return code; MOSQ_ERR_ERRNO carries the system error captured
// right after the failing call.
std::string error_text(int code, int saved_errno);

// Size of a PUBLISH packet on the wire, for the packet limit.
std::size_t publish_packet_size(std::size_t topic_bytes, std::size_t payload_bytes, int qos);

} // namespace tarvo::doors::mosq
