#include "runtime/ssh/sftp/key_text.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantlow::ssh {
namespace {

constexpr std::string_view base64_digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view begin_mark = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view end_mark = "-----END";
constexpr std::string_view magic("openssh-key-v1\0", 15);

// Takes a length of four bytes, the highest first, and that many bytes (RFC 4251, 5).
std::optional<std::string_view> take_string(std::string_view& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = (size << 8U) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    bytes.remove_prefix(4);
    if (size > bytes.size()) return std::nullopt;
    const std::string_view text = bytes.substr(0, size);
    bytes.remove_prefix(size);
    return text;
}

}  // namespace

std::string base64_unpadded(const unsigned char* bytes, std::size_t size) {
    std::string text;
    unsigned held = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        held = (held << 8U) | bytes[i];
        for (bits += 8; bits >= 6; bits -= 6)
            text += base64_digits[(held >> static_cast<unsigned>(bits - 6)) & 63U];
    }
    if (bits > 0) text += base64_digits[(held << static_cast<unsigned>(6 - bits)) & 63U];
    return text;
}

std::string base64_padded(const unsigned char* bytes, std::size_t size) {
    std::string text = base64_unpadded(bytes, size);
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::string base64_decoded(std::string_view text) {
    std::string bytes;
    unsigned held = 0;
    int bits = 0;
    for (const char c : text) {
        const auto digit = base64_digits.find(c);
        if (digit == std::string_view::npos) continue;
        held = (held << 6U) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits < 8) continue;
        bits -= 8;
        bytes += static_cast<char>((held >> static_cast<unsigned>(bits)) & 0xFFU);
    }
    return bytes;
}

std::string public_key_of(const std::string& private_key) {
    const auto begin = private_key.find(begin_mark);
    if (begin == std::string::npos) return {};
    const std::size_t body = begin + begin_mark.size();
    const auto end = private_key.find(end_mark, body);
    const std::string decoded = base64_decoded(std::string_view(private_key).substr(body, end - body));
    std::string_view bytes = decoded;
    if (!bytes.starts_with(magic)) return {};
    bytes.remove_prefix(magic.size());
    for (int i = 0; i < 3; ++i) {  // cipher, key derivation, its options
        if (!take_string(bytes)) return {};
    }
    if (bytes.size() < 4) return {};
    bytes.remove_prefix(4);  // the number of keys, which is one
    const auto key = take_string(bytes);
    std::string_view inner = key.value_or(std::string_view{});
    const auto kind = take_string(inner);
    if (!kind || kind->empty() || kind->find(' ') != std::string_view::npos) return {};
    return std::string(*kind) + " " +
           base64_padded(reinterpret_cast<const unsigned char*>(key->data()), key->size()) + " key";
}

}  // namespace vantlow::ssh
