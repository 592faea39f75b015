#pragma once
// The scratch store of intermediate pictures (layers) that effects leave for later effects of
// the same or a following step. Layer numbers share one number space with source identifiers;
// a source wins over a layer of the same number (see TEffect::GetSourceFrame).

#include <cstdint>
#include <map>
#include <memory>

class TImg;

class TVideoStack {
public:
    TVideoStack();
    // Unpublishes itself when it is the current stack, so no dangling current pointer remains.
    ~TVideoStack();
    TVideoStack(const TVideoStack&) = delete;
    TVideoStack& operator=(const TVideoStack&) = delete;

    // Takes ownership of picture; an earlier picture of that layer is destroyed first.
    // A null picture just removes the layer.
    void Store(int32_t layer, std::unique_ptr<TImg> picture);
    // The picture of layer, still owned by the stack; null when the layer is absent.
    TImg* Find(int32_t layer) const;
    // Destroys every stored picture.
    void Clear();
    size_t Count() const { return layers_.size(); }

    // The one current stack of the program (null when none is published). The editor publishes
    // its own at construction; effects read and fill the current one.
    static TVideoStack* Current();
    static void SetCurrent(TVideoStack* stack);

private:
    std::map<int32_t, std::unique_ptr<TImg>> layers_;
};
