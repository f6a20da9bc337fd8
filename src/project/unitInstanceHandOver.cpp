#include "project/unitInstanceHandOver.h"

#include "support/unitAtomicFile.h"
#include "support/unitMD5.h"
#include "support/unitSystem.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

constexpr int kPollMs = 10;
constexpr int kPollTries = 101;
// How long a later start waits for another one that is passing its own messages.
constexpr int kWriterWaitMs = 10000;

std::atomic_ref<unsigned char> LengthByte(unsigned char* block)
{
    return std::atomic_ref<unsigned char>(block[0]);
}

void SetWhy(std::string* why, const std::string& text)
{
    if (why != nullptr)
        *why = text;
}

} // namespace

TInstanceHandOver::TInstanceHandOver(std::string dataFolder)
    : dataFolder_(WithTrailingDelimiter(dataFolder)), blockName_(BlockName(dataFolder_))
{
}

TInstanceHandOver::~TInstanceHandOver()
{
    // The block goes before the lock, so that a later start never finds the lock free and a
    // block of this instance still there.
    if (first_)
        shm_unlink(blockName_.c_str());
    CloseBlock();
    if (lockFd_ >= 0)
        close(lockFd_);
}

std::string TInstanceHandOver::BlockName(const std::string& dataFolder)
{
    return "/wardlark-" + std::to_string(geteuid()) + "-" + MD5Hex(WithTrailingDelimiter(dataFolder));
}

TInstanceHandOver::TClaim TInstanceHandOver::Claim(std::string* why)
{
    if (lockFd_ < 0)
        lockFd_ =
            open((dataFolder_ + "wardlark.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (lockFd_ < 0)
    {
        SetWhy(why, "Cannot open " + dataFolder_ + "wardlark.lock: " + SystemErrorText(errno));
        return TClaim::Failed;
    }
    std::string reason = "Another instance holds " + dataFolder_ + " and takes no messages";
    for (int attempt = 0; attempt < kPollTries; ++attempt)
    {
        if (attempt > 0)
            SleepMs(kPollMs);
        if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
        {
            first_ = true;
            // The holder of the lock is the only writer of the data folder: the temporaries of
            // saves that a killed holder left there can go.
            RemoveStrayTemporaries(dataFolder_);
            // Without a block the instance runs all the same; later starts then cannot reach it.
            std::string ignored;
            OpenBlock(true, &ignored);
            return TClaim::First;
        }
        if (OpenBlock(false, &reason))
            return TClaim::Other;
    }
    SetWhy(why, reason);
    return TClaim::Failed;
}

bool TInstanceHandOver::OpenBlock(bool create, std::string* why)
{
    CloseBlock();
    const int fd = shm_open(blockName_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
    {
        SetWhy(why, "Cannot open the shared block " + blockName_ + ": " + SystemErrorText(errno));
        return false;
    }
    struct stat info
    {
    };
    bool usable = fstat(fd, &info) == 0 && info.st_uid == geteuid();
    if (usable && (info.st_mode & 077) != 0)
        usable = create && fchmod(fd, 0600) == 0;
    if (!usable)
    {
        SetWhy(why, "The shared block " + blockName_ + " belongs to another user or is open to others");
        close(fd);
        return false;
    }
    if (static_cast<size_t>(info.st_size) < kBlockSize)
    {
        // A block being made by its instance is not ready for messages yet.
        if (!create || ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0)
        {
            SetWhy(why, "The shared block " + blockName_ + " is not ready");
            close(fd);
            return false;
        }
    }
    void* view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED)
    {
        SetWhy(why, "Cannot map the shared block " + blockName_ + ": " + SystemErrorText(errno));
        return false;
    }
    block_ = static_cast<unsigned char*>(view);
    // A message a killed instance left unread is not this run's.
    if (create)
        LengthByte(block_).store(0, std::memory_order_release);
    return true;
}

void TInstanceHandOver::CloseBlock()
{
    if (block_ != nullptr)
        munmap(block_, kBlockSize);
    block_ = nullptr;
}

bool TInstanceHandOver::Send(const std::vector<std::string>& messages, std::string* why)
{
    if (first_ || block_ == nullptr)
    {
        SetWhy(why, "No running instance to hand over to");
        return false;
    }
    const int writer =
        open((dataFolder_ + "wardlark.handover.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (writer < 0)
    {
        SetWhy(why, "Cannot open " + dataFolder_ + "wardlark.handover.lock: " + SystemErrorText(errno));
        return false;
    }
    bool locked = false;
    for (int waited = 0; !(locked = flock(writer, LOCK_EX | LOCK_NB) == 0) && waited < kWriterWaitMs; waited += kPollMs)
        SleepMs(kPollMs);
    bool sent = locked;
    if (!locked)
        SetWhy(why, "Another start is handing over to the running instance");
    for (size_t i = 0; sent && i < messages.size(); ++i)
    {
        const std::string message = messages[i].substr(0, kMaxMessage);
        int tries = 0;
        while (LengthByte(block_).load(std::memory_order_acquire) != 0 && tries < kPollTries)
        {
            SleepMs(kPollMs);
            ++tries;
        }
        if (LengthByte(block_).load(std::memory_order_acquire) != 0)
        {
            SetWhy(why, "The running instance did not take the message \"" + message + "\"");
            sent = false;
            break;
        }
        // An empty argument would read as a free block: it is not passed.
        if (message.empty())
            continue;
        std::memcpy(block_ + 1, message.data(), message.size());
        LengthByte(block_).store(static_cast<unsigned char>(message.size()), std::memory_order_release);
    }
    close(writer);
    return sent;
}

std::optional<std::string> TInstanceHandOver::Take()
{
    if (!first_ || block_ == nullptr)
        return std::nullopt;
    const unsigned char length = LengthByte(block_).load(std::memory_order_acquire);
    if (length == 0)
        return std::nullopt;
    std::string message(reinterpret_cast<const char*>(block_ + 1), length);
    LengthByte(block_).store(0, std::memory_order_release);
    return message;
}

} // namespace wardlark
