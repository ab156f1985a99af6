/*
 * Makes every random choice of the service from one Mersenne Twister engine, so a nonzero seed
 * replays the same draws as long as the calls come in the same order.
 */
#include "random_source.h"

#include <cstring>

namespace simservice {

RandomSource::RandomSource(quint32 seed)
{
    m_engine.seed(seed != 0 ? seed : std::random_device{}());
}

int RandomSource::between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_engine);
}

double RandomSource::fraction()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine);
}

bool RandomSource::chance(double probability)
{
    return fraction() < probability;
}

QString RandomSource::id(int length, const char *alphabet)
{
    // Each character is drawn uniformly from the alphabet's bytes; with "ab" and length 3, every
    // id is three characters, each a or b.
    const int n = static_cast<int>(std::strlen(alphabet));
    QString id;
    for (int i = 0; i < length; ++i)
        id.append(QLatin1Char(alphabet[between(0, n - 1)]));
    return id;
}

} // namespace simservice
