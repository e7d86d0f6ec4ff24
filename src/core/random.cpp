/*
 * Bounded integers, unit reals, byte strings and UUIDs, all drawn only from the subclass's next32,
 * so a seeded subclass reproduces them exactly.
 */
#include "core/random.h"

namespace selvarin {

int Random::nextInt(int bound) {
    if (bound <= 0)
        return 0;
    // Rejection sampling keeps the result unbiased for every bound.
    const quint32 limit = UINT32_MAX - (UINT32_MAX % quint32(bound));
    quint32 value;
    do {
        value = next32();
    } while (value >= limit);
    return int(value % quint32(bound));
}

double Random::nextDouble() {
    const quint64 high = next32() >> 5; // 27 bits
    const quint64 low = next32() >> 6;  // 26 bits
    // 27 + 26 = 53 bits divided by 2^53 covers every double step in [0, 1) and never reaches 1.
    return double((high << 26) | low) / double(1ULL << 53);
}

QByteArray Random::bytes(int count) {
    QByteArray out;
    out.reserve(count);
    while (out.size() < count) {
        quint32 v = next32();
        // Bytes are taken low byte first. Leftover bytes of the last draw are dropped, so 6 bytes
        // use two draws.
        for (int i = 0; i < 4 && out.size() < count; ++i, v >>= 8)
            out.append(char(v & 0xff));
    }
    return out;
}

QString uuidV4(Random& random) {
    QByteArray b = random.bytes(16);
    b[6] = char((b[6] & 0x0f) | 0x40); // version 4
    b[8] = char((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20, 12);
}

} // namespace selvarin
