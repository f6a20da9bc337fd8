/*
 * Plays WAV files through one QSoundEffect created on first use, and reads a WAV's duration from
 * its fixed header. Play keeps the effect's loaded source while the path stays the same.
 */
#include "ui/unitSoundPlayer.h"

#include <QSoundEffect>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace wardlark
{

namespace
{

uint32_t LittleEndian32(const unsigned char* bytes)
{
    // Byte 0 is the least significant, so the bytes 0x10 0x27 0x00 0x00 give 10000.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

int WavDurationMs(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[44];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return -1;
    const uint32_t byteRate = LittleEndian32(header + 28);
    const uint32_t dataSize = LittleEndian32(header + 40);
    if (byteRate == 0)
        return -1;
    // For example, a data size of 88200 at 44100 bytes per second gives 2000 ms.
    const double ms = std::round(static_cast<double>(dataSize) / byteRate * 1000.0);
    return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

TSoundPlayer::TSoundPlayer() = default;

TSoundPlayer::~TSoundPlayer() = default;

void TSoundPlayer::Play(const std::string& path)
{
    // The count goes up before anything else, so a play that no device makes heard still counts.
    ++playsStarted_;
    if (!effect_)
        effect_ = std::make_unique<QSoundEffect>();
    // The source is loaded only when the path changes; a repeat of the same path just stops and
    // restarts the loaded sound.
    if (source_ != path)
    {
        effect_->stop();
        effect_->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
        source_ = path;
    }
    else
        effect_->stop();
    effect_->play();
}

void TSoundPlayer::Stop()
{
    if (effect_)
        effect_->stop();
}

} // namespace wardlark
