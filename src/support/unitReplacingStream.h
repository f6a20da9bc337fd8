#pragma once

#include "support/unitStreams.h"

#include <string>

namespace wardlark
{

// A write-only stream that passes what is written to it on to `target` with every occurrence of
// `pattern` replaced by `replacement`, as ReplaceAll would replace them in the whole text
// (left to right, not overlapping), wherever the writes happen to split the text. The last
// bytes of a write that may begin an occurrence are held back until the next write or Finish.
//
// Write returns the count it was given, or 0 once `target` took fewer bytes than it was given
// (Failed then tells so, and nothing more is passed on). Read and Seek do nothing (0 and -1);
// Size is the number of bytes written to this stream; SetSize is ignored.
//
// `target` must outlive the stream; `pattern` must not be empty. Thread safety: as TStream.
class TReplacingStream : public TStream
{
public:
    TReplacingStream(TStream& target, std::string pattern, std::string replacement);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() const override { return size_; }
    void SetSize(int64_t size) override;

    // Passes on the bytes held back. False when the target failed (now or before).
    bool Finish();
    bool Failed() const { return failed_; }

private:
    void Process(std::string_view text);
    void Pass(std::string_view bytes);

    TStream& target_;
    const std::string pattern_;
    const std::string replacement_;
    std::string held_;
    int64_t size_ = 0;
    bool failed_ = false;
};

} // namespace wardlark
