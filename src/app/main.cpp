/*
 * Tunes the allocator, then runs the application and returns its status as the exit code.
 */
#include "unitApplication.h"

#include "support/unitMemory.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    wardlark::TuneAllocator();
    // Starting at argv + 1 leaves out the program's own name.
    wardlark::TApplication application(std::vector<std::string>(argv + 1, argv + argc));
    return application.Run();
}
