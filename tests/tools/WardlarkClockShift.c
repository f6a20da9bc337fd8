/* A wall clock that a test can move, for running the real program as if the system clock had
 * jumped. Loaded with LD_PRELOAD, it replaces clock_gettime (CLOCK_REALTIME and
 * CLOCK_REALTIME_COARSE only), gettimeofday, time and timespec_get, and adds to each the offset
 * held in the file named by WARDLARK_CLOCK_SHIFT_FILE: a decimal number of seconds ("-7200",
 * "93600.5"). Monotonic and boot-time clocks, and the kernel's own timers, are left alone,
 * exactly as a real clock step leaves them.
 *
 * The file is looked at again at most every 50 ms of CLOCK_MONOTONIC and read only when its
 * identity (inode, size, modification time) changed; a writer should replace it whole (write
 * beside it and rename). A missing or unreadable file, or a missing variable, means offset 0.
 *
 *   LD_PRELOAD=libWardlarkClockShift.so WARDLARK_CLOCK_SHIFT_FILE=/tmp/shift PROGRAM...
 *
 * Thread safety: any thread may read the clocks; one thread at a time refreshes the offset
 * while the others go on with the value before. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define POLL_NS 50000000LL
#define NS_PER_S 1000000000LL

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real_clock_gettime_ptr;
static int64_t offset_ns;         /* atomic */
static int64_t next_poll_ns = -1; /* atomic; CLOCK_MONOTONIC of the next look at the file */
static int refreshing;            /* atomic flag: one refresher at a time */
static struct stat file_identity; /* guarded by refreshing */
static int file_known;            /* guarded by refreshing */

static int real_clock_gettime(clockid_t clock, struct timespec* ts)
{
    clock_gettime_fn real = __atomic_load_n(&real_clock_gettime_ptr, __ATOMIC_ACQUIRE);
    if (real == NULL)
    {
        real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
        if (real == NULL)
            return (int)syscall(SYS_clock_gettime, clock, ts);
        __atomic_store_n(&real_clock_gettime_ptr, real, __ATOMIC_RELEASE);
    }
    return real(clock, ts);
}

/* "[+-]digits[.digits]" as nanoseconds; 0 for anything else. */
static int64_t parse_offset(const char* text, ssize_t size)
{
    ssize_t i = 0;
    while (i < size && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    int negative = 0;
    if (i < size && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t seconds = 0;
    int digits = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9' && seconds < 100000000000LL)
    {
        seconds = seconds * 10 + (text[i++] - '0');
        ++digits;
    }
    int64_t fraction = 0;
    int64_t scale = NS_PER_S;
    if (i < size && text[i] == '.')
        for (++i; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
            if (scale >= 10)
            {
                scale /= 10;
                fraction += (text[i] - '0') * scale;
                ++digits;
            }
    if (digits == 0)
        return 0;
    const int64_t total = seconds * NS_PER_S + fraction;
    return negative ? -total : total;
}

static void refresh_offset(void)
{
    const char* path = getenv("WARDLARK_CLOCK_SHIFT_FILE");
    struct stat now;
    if (path == NULL || stat(path, &now) != 0)
    {
        file_known = 0;
        __atomic_store_n(&offset_ns, 0, __ATOMIC_RELAXED);
        return;
    }
    if (file_known && now.st_ino == file_identity.st_ino && now.st_size == file_identity.st_size &&
        now.st_mtim.tv_sec == file_identity.st_mtim.tv_sec && now.st_mtim.tv_nsec == file_identity.st_mtim.tv_nsec)
        return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[64];
    const ssize_t size = read(fd, text, sizeof text);
    close(fd);
    if (size < 0)
        return;
    file_identity = now;
    file_known = 1;
    __atomic_store_n(&offset_ns, parse_offset(text, size), __ATOMIC_RELAXED);
}

static int64_t current_offset(void)
{
    struct timespec mono;
    if (real_clock_gettime(CLOCK_MONOTONIC, &mono) == 0)
    {
        const int64_t now = (int64_t)mono.tv_sec * NS_PER_S + mono.tv_nsec;
        if (now >= __atomic_load_n(&next_poll_ns, __ATOMIC_RELAXED) &&
            !__atomic_exchange_n(&refreshing, 1, __ATOMIC_ACQUIRE))
        {
            refresh_offset();
            __atomic_store_n(&next_poll_ns, now + POLL_NS, __ATOMIC_RELAXED);
            __atomic_store_n(&refreshing, 0, __ATOMIC_RELEASE);
        }
    }
    return __atomic_load_n(&offset_ns, __ATOMIC_RELAXED);
}

static void shift(struct timespec* ts)
{
    const int64_t offset = current_offset();
    int64_t ns = (int64_t)ts->tv_nsec + offset % NS_PER_S;
    int64_t seconds = (int64_t)ts->tv_sec + offset / NS_PER_S;
    while (ns < 0)
    {
        ns += NS_PER_S;
        --seconds;
    }
    while (ns >= NS_PER_S)
    {
        ns -= NS_PER_S;
        ++seconds;
    }
    ts->tv_sec = (time_t)seconds;
    ts->tv_nsec = (long)ns;
}

int clock_gettime(clockid_t clock, struct timespec* ts)
{
    const int result = real_clock_gettime(clock, ts);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        shift(ts);
    return result;
}

int gettimeofday(struct timeval* restrict tv, void* restrict zone)
{
    (void)zone; /* the time zone argument is obsolete; glibc leaves it untouched too */
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* result)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return (time_t)-1;
    if (result != NULL)
        *result = ts.tv_sec;
    return ts.tv_sec;
}

int timespec_get(struct timespec* ts, int base)
{
    if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0)
        return 0;
    return base;
}
