#pragma once

#include <functional>
#include <utility>

// Views report through callbacks their owner may leave empty; an empty one is skipped.
template <typename... Params, typename... Args>
void fireIfSet(const std::function<void(Params...)>& callback, Args&&... args)
{
    if (callback)
        callback(std::forward<Args>(args)...);
}
