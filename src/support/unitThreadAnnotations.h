#pragma once

// Clang's thread-safety attributes: a Clang build with -Wthread-safety checks that members
// marked GUARDED_BY are touched only while their mutex is held, and that functions marked
// REQUIRES or EXCLUDES are called accordingly. Other compilers see nothing.

#if defined(__clang__)
#define WARDLARK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define WARDLARK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) WARDLARK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY WARDLARK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) WARDLARK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) WARDLARK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) WARDLARK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WARDLARK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WARDLARK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) WARDLARK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) WARDLARK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) WARDLARK_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) WARDLARK_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS WARDLARK_THREAD_ATTRIBUTE(no_thread_safety_analysis)
