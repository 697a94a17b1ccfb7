/*
 * Opens files for reading and hands out a stream only once the open descriptor has proved to be a
 * plain file. Testing the descriptor and not the path leaves no gap in which the file could be
 * exchanged. open() and openInFolder() get their descriptor in different ways and share
 * streamIfRegular() for the rest, and readAll() builds on open(). isRegularFile() looks at the
 * path alone, so its answer may be out of date by the time of a later open.
 */
#include "core/RegularFile.h"

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An open plain file read through its descriptor, so that what was checked is what is read.
class DescriptorStream final : public juce::InputStream
{
public:
    // Takes over the descriptor, which the destructor closes. The size is the one seen at opening,
    // so isExhausted() does not follow a file that grows later.
    DescriptorStream(int descriptor, juce::int64 bytes) : fd(descriptor), size(bytes) {}
    ~DescriptorStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        if (newPosition < 0 || ::lseek(fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read(void* destination, int maxBytes) override
    {
        int done = 0;
        // read() may deliver less than was asked for, so it is repeated until the buffer is full
        // or the file ends or fails.
        while (done < maxBytes)
        {
            const auto got = ::read(fd, static_cast<char*>(destination) + done, (size_t) (maxBytes - done));
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    int fd;
    juce::int64 size;
    juce::int64 position = 0;
};

// Owns fd from the call on: it is either closed here or passed to the stream, so callers must not
// close it.
std::unique_ptr<juce::InputStream> streamIfRegular(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(fd, (juce::int64) info.st_size);
}

// O_NONBLOCK lets open() return at once on a pipe without a writer, so that fstat() gets the
// chance to refuse it.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
} // namespace

namespace regular_file
{
bool isRegularFile(const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG(info.st_mode);
}

std::unique_ptr<juce::InputStream> open(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return nullptr;
    return streamIfRegular(::open(file.getFullPathName().toRawUTF8(), readFlags));
}

bool readAll(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto in = open(file);
    if (in == nullptr)
        return false;
    const auto size = in->getTotalLength();
    // The stream's read() counts in int, so 2147483647 bytes is the ceiling whatever maxBytes
    // allows.
    if (size < 0 || size > maxBytes || size > std::numeric_limits<int>::max())
        return false;
    bytes.setSize(static_cast<size_t>(size));
    // A file that shrank since it was opened delivers fewer bytes and counts as a failure, not as
    // a shorter result.
    if (size > 0 && in->read(bytes.getData(), static_cast<int>(size)) != static_cast<int>(size))
    {
        bytes.reset();
        return false;
    }
    return true;
}

std::unique_ptr<juce::InputStream> openInFolder(const juce::File& folder, const juce::String& name)
{
    // The name must be a single path component, because O_NOFOLLOW below applies to the last
    // component only.
    if (name.isEmpty() || name.containsChar('/') || name == "." || name == "..")
        return nullptr;
    const int dir = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return nullptr;
    const int fd = ::openat(dir, name.toRawUTF8(), readFlags | O_NOFOLLOW);
    ::close(dir);
    return streamIfRegular(fd);
}
} // namespace regular_file
