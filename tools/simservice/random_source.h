#pragma once

#include <QString>

#include <random>

namespace simservice {

// The service's random choices: made-up ids and what invented visitors do.
// One seeded engine, so that a seed replays the same choices in the same
// order. Not thread-safe: the service's state lock guards it.
class RandomSource {
public:
    explicit RandomSource(quint32 seed); // 0: unpredictable

    int between(int low, int high); // inclusive
    double fraction();              // from 0 up to, not including, 1
    bool chance(double probability);
    QString id(int length, const char *alphabet);

private:
    std::mt19937 m_engine;
};

} // namespace simservice
