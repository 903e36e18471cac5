#pragma once

// Asio needs <utility> before it under C++20 with Boost 1.74.
#include <utility>

#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"

namespace tarvo {

boost::asio::io_context& worker_context(Runtime& runtime);

} // namespace tarvo
