/*
 * Looks up built-in texts by exact name in a map that is built once from EmbeddedResources on the
 * first call.
 */
#include "support/unitResources.h"

#include <functional>
#include <map>

#include "support/unitErrors.h"

namespace wardlark
{

const std::string& ResourceString(std::string_view name)
{
    // Initialised once on the first call; C++ makes this initialisation thread-safe.
    static const std::map<std::string, std::string, std::less<>> texts = []
    {
        std::map<std::string, std::string, std::less<>> loaded;
        for (const TEmbeddedResource& resource : EmbeddedResources())
        {
            // emplace keeps the first text when two resources share a name.
            loaded.emplace(resource.Name, resource.Text);
        }
        return loaded;
    }();
    const auto found = texts.find(name);
    if (found == texts.end())
    {
        throw EWardlarkError("Resource \"" + std::string(name) + "\" not found.");
    }
    return found->second;
}

} // namespace wardlark
