#pragma once
// What the riff target reads of an AVI file's sound: the first chunks, then a seek to the
// middle and one more. The tests read its findings the same way.

#include "media/avfile.h"

inline void ReadSomeAudio(TAVFile& file)
{
    if (!(file.GetStreams() & TAVFile::StreamAudio))
        return;
    try {
        int bytes = 0;
        for (int chunk = 0; chunk < 4; ++chunk)
            file.GetAudio(bytes);
        file.SetAudioPosition(file.GetAudioLength() / 2);
        file.GetAudio(bytes);
    } catch (const TAVFile::AVFileError&) {
    }
}
