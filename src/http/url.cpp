#include "http/url.hpp"

namespace tarvo::http {

std::string encode_path_segment(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    // A whole "." or ".." segment would be collapsed by the client (RFC 3986 dot
    // segments) and reach another resource, so its dots are escaped.
    if (text == "." || text == "..")
        return text.size() == 1 ? "%2E" : "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

} // namespace tarvo::http
