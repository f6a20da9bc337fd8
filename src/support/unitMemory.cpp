#include "support/unitMemory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wardlark
{

void ReleaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace wardlark
