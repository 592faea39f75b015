/*
 * Keeps pictures in a map that owns them, so replacing, erasing or clearing a layer invalidates
 * pointers Find returned earlier. The current stack is a separate, non-owning global pointer, set
 * and read without a lock.
 */
#include "imaging/videostack.h"

#include "imaging/img.h"

namespace {
TVideoStack* current_stack = nullptr;
}

TVideoStack::TVideoStack() = default;

TVideoStack::~TVideoStack()
{
    if (current_stack == this)
        current_stack = nullptr;
}

void TVideoStack::Store(int32_t layer, std::unique_ptr<TImg> picture)
{
    // Erasing instead of storing null keeps Count equal to the pictures held.
    if (!picture) {
        layers_.erase(layer);
        return;
    }
    // Assigning destroys the earlier picture of that layer.
    layers_[layer] = std::move(picture);
}

TImg* TVideoStack::Find(int32_t layer) const
{
    auto it = layers_.find(layer);
    return it == layers_.end() ? nullptr : it->second.get();
}

void TVideoStack::Clear() { layers_.clear(); }

TVideoStack* TVideoStack::Current() { return current_stack; }

void TVideoStack::SetCurrent(TVideoStack* stack) { current_stack = stack; }
