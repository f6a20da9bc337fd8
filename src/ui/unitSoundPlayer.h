#pragma once

#include <memory>
#include <string>

class QSoundEffect;

namespace wardlark
{

// The length of a WAV file in milliseconds from its canonical 44-byte header: the data size
// (offset 40) divided by the byte rate (offset 28), times 1000, rounded. -1 when the file
// cannot be read, is shorter than the header or has a byte rate of 0.
int WavDurationMs(const std::string& path);

// Plays WAV files asynchronously through Qt Multimedia, one at a time. Where there is no sound
// device the calls do nothing audible and report nothing: an alert sound is never an error.
//
// Thread safety: main thread only.
class TSoundPlayer
{
public:
    TSoundPlayer();
    ~TSoundPlayer();
    TSoundPlayer(const TSoundPlayer&) = delete;
    TSoundPlayer& operator=(const TSoundPlayer&) = delete;

    // Starts `path` from its beginning, stopping what played before.
    void Play(const std::string& path);
    void Stop();
    // Plays started since construction (whether or not a device made them heard).
    int PlaysStarted() const { return playsStarted_; }

private:
    std::unique_ptr<QSoundEffect> effect_;
    std::string source_;
    int playsStarted_ = 0;
};

} // namespace wardlark
