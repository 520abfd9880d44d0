/*
 * Turns bytes into one line of printable text: a backslash, CR, LF and tab become two-character
 * escapes, printable ASCII bytes pass through unchanged, and every other byte becomes \x with two
 * lowercase hex digits.
 */
#include "server/escaping.h"

QByteArray escapeBytes(QByteArrayView bytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    QByteArray out;
    // One extra byte in eight is reserved for escapes; if there are more, the array grows.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte >= 0x20 && byte <= 0x7e) {
                out += c;
            } else {
                // For byte 0xe9, the high nibble 0xe and the low nibble 0x9 give "\xe9".
                const char hex[] = { '\\', 'x', Hex[byte >> 4], Hex[byte & 0xf] };
                out.append(hex, sizeof hex);
            }
        }
    }
    return out;
}
