#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

namespace selvarin {

// Injected randomness: backoff jitter and UUIDs come from here so tests can fix them.
class Random {
public:
    virtual ~Random() = default;
    virtual quint32 next32() = 0;

    // Uniform integer in [0, bound); 0 when bound <= 0.
    int nextInt(int bound);
    // Uniform real in [0, 1).
    double nextDouble();
    QByteArray bytes(int count);
};

class SystemRandom final : public Random {
public:
    quint32 next32() override { return QRandomGenerator::system()->generate(); }
};

class SeededRandom final : public Random {
public:
    explicit SeededRandom(quint32 seed) : _gen(seed) {}
    quint32 next32() override { return _gen.generate(); }

private:
    QRandomGenerator _gen;
};

// A version-4 UUID in its lower-case 8-4-4-4-12 text form.
QString uuidV4(Random& random);

} // namespace selvarin
