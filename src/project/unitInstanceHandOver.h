#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wardlark
{

// One running instance per data folder, and the hand-over of a later start's command line to
// it. The first instance holds "wardlark.lock" in the data folder locked (flock) for its whole
// run and offers a 256-byte POSIX shared-memory block whose name is made from the user and the
// data folder, so that two users or two data folders never meet; the block is created for the
// user alone (0600), and one that another user made, or that others may open, is refused.
//
// A message in the block is a length byte followed by up to 255 characters; a length of 0
// means the block is free. A later start passes each of its arguments and then "ShowMainForm",
// one at a time: it waits until the block is free (looking every 10 ms, at most 101 times),
// writes the characters and then the length. The first instance takes a message (Take) from
// its main thread every 50 ms and frees the block. Later starts serialise their writing
// through a second lock file, "wardlark.handover.lock", so two of them never mix their bytes.
//
// A killed instance leaves nothing that blocks: its lock goes with its process, and the block
// it left behind is emptied by the next first instance.
//
// Thread safety: an object belongs to one thread.
class TInstanceHandOver
{
public:
    enum class TClaim
    {
        First,  // this process is the instance of the data folder
        Other,  // another instance runs and offers its block: Send to it
        Failed, // the lock file cannot be opened, or another instance runs without a block
    };

    explicit TInstanceHandOver(std::string dataFolder);
    // The first instance removes its block and releases the lock.
    ~TInstanceHandOver();
    TInstanceHandOver(const TInstanceHandOver&) = delete;
    TInstanceHandOver& operator=(const TInstanceHandOver&) = delete;

    // Takes the data folder or finds its instance. A lock held by an instance that has not made
    // its block yet (or is removing it while it ends) is looked at again every 10 ms, at most
    // 101 times. `why` gets the reason of Failed.
    TClaim Claim(std::string* why = nullptr);

    // Later start: passes `messages` in order (each cut to 255 bytes). False with the reason
    // when one was not taken in time (the rest are not sent).
    bool Send(const std::vector<std::string>& messages, std::string* why = nullptr);

    // First instance: the message waiting in the block, which is freed; nothing when there is
    // none or the instance has no block.
    std::optional<std::string> Take();

    bool IsFirst() const { return first_; }
    bool HasBlock() const { return block_ != nullptr; }

    // The shared-memory name of the data folder for the current user.
    static std::string BlockName(const std::string& dataFolder);

    static constexpr size_t kBlockSize = 256;
    static constexpr size_t kMaxMessage = 255;
    static constexpr const char* kShowMainForm = "ShowMainForm";

private:
    // Opens the block (creating it when `create`), checks whose it is and maps it.
    bool OpenBlock(bool create, std::string* why);
    void CloseBlock();

    std::string dataFolder_;
    std::string blockName_;
    int lockFd_ = -1;
    bool first_ = false;
    unsigned char* block_ = nullptr;
};

} // namespace wardlark
