#include "core/JsonStringArena.h"

#include "core/JsonTextScan.h"

#include <QChar>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Json {

namespace {

// In UTF-16 code units: 64 KiB, below glibc's threshold for a memory mapping of its own.
constexpr qsizetype blockUnits = 32 * 1024 - 16;

// A string that would take more than this has a block of its own, so that it neither
// wastes the rest of the current block nor pushes the next strings to a new one.
constexpr qsizetype ownBlockUnits = blockUnits / 4;

// Well-formed UTF-8 (the reader checked it) to UTF-16; returns the end of what it wrote.
// Runs of ASCII, the common case, go sixteen or eight bytes at a time.
char16_t* toUtf16(std::string_view utf8, char16_t* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p != end) {
#ifdef __SSE2__
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes))
                break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
            p += 16;
            out += 16;
        }
#endif
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int i = 0; i < 8; ++i)
                out[i] = char16_t(p[i]);
            p += 8;
            out += 8;
        }
        if (p == end)
            break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            p += 1;
        } else if (lead < 0xE0) {
            *out++ = char16_t(((lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (lead < 0xF0) {
            *out++ = char16_t(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            const char32_t code = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
            p += 4;
        }
    }
    return out;
}

} // namespace

QString StringArena::fromUtf8(std::string_view utf8, std::size_t bytesLeftInText) {
    if (utf8.empty())
        return QString(0, Qt::Uninitialized);
    // Never more UTF-16 code units than UTF-8 bytes, and a terminating zero.
    const qsizetype room = qsizetype(utf8.size()) + 1;
    if (room > ownBlockUnits) {
        QString::DataPointer own = allocate(room);
        return share(own, own.data(), toUtf16(utf8, own.data()));
    }
    if (room > m_left) {
        // The strings still to come take at most a unit and a terminator per byte of text
        // left, which bounds the block of a short text.
        const qsizetype wanted = qsizetype(std::min<std::size_t>(bytesLeftInText, blockUnits));
        m_block = allocate(std::max(room, wanted));
        m_free = m_block.data();
        m_left = m_block.constAllocatedCapacity();
    }
    char16_t* const start = m_free;
    char16_t* const end = toUtf16(utf8, start);
    m_free = end + 1;
    m_left -= end + 1 - start;
    return share(m_block, start, end);
}

std::optional<QString> StringArena::plainString(const char* from, const char* end,
                                                const char** quote) {
    if (m_left == 0)
        return std::nullopt;
    const char* p = from;
    char16_t* out = m_free;
    char16_t* const limit = m_free + m_left - 1; // the terminating zero's place
#ifdef __SSE2__
    while (end - p >= 16 && limit - out >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        if (const int mask = stringRunEnds(bytes)) {
            const int run = __builtin_ctz(unsigned(mask));
            p += run;
            out += run;
            goto runEnded;
        }
        p += 16;
        out += 16;
    }
#endif
    while (p != end && out != limit) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            break;
        *out++ = char16_t(c);
        ++p;
    }
#ifdef __SSE2__
runEnded:
#endif
    if (p == end || *p != '"')
        return std::nullopt;
    *quote = p;
    char16_t* const start = m_free;
    m_free = out + 1;
    m_left -= out + 1 - start;
    return share(m_block, start, out);
}

QString::DataPointer StringArena::allocate(qsizetype units) {
    QString::DataPointer block(QTypedArrayData<char16_t>::allocate(units));
    if (!block.d_ptr())
        throw std::bad_alloc();
    return block;
}

QString StringArena::share(QString::DataPointer& block, char16_t* start, char16_t* end) {
    *end = u'\0';
    block.d_ptr()->ref();
    return QString(QString::DataPointer(block.d_ptr(), start, end - start));
}

} // namespace Json
