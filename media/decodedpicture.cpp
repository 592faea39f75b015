#include "media/decodedpicture.h"

extern "C" {
#include <libavutil/frame.h>
}

TDecodedPicture::~TDecodedPicture() { av_frame_free(&Frame); }

std::shared_ptr<const TDecodedPicture> ShareDecodedPicture(const AVFrame* frame)
{
    if (!frame || !frame->buf[0])
        return nullptr;
    auto picture = std::make_shared<TDecodedPicture>();
    picture->Frame = av_frame_alloc();
    if (!picture->Frame || av_frame_ref(picture->Frame, frame) < 0)
        return nullptr;
    return picture;
}
