#pragma once
// Scores found speaking turns against the truth of a meeting of tools/make-voice-meetings:
// frame (10 ms) F1 per person, the non-speech sounds that started a turn, and those that
// broke the turn of a person speaking all through them. Speech under 700 ms ("short")
// counts neither way; a found turn started by a sound is one that begins while the sound
// plays (or 100 ms after) and holds no speech of that person at all.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "detectors/voiceactivity.h"

namespace meeting {

struct TItem {
    std::string kind;  // "speech", "short" or "sound"
    std::string person;
    int32_t start = 0, stop = 0;
    std::string name;
};

struct TScore {
    std::map<std::string, double> f1;              // per person
    std::vector<std::string> false_starts;          // "NAME (PERSON at MS)", one per sound that started a turn
    std::vector<std::string> broken;                // "NAME (PERSON)", one per turn a sound broke
    int sounds = 0;
    double WorstF1() const
    {
        double worst = 1;
        for (const auto& [person, value] : f1) worst = std::min(worst, value);
        return worst;
    }
};

inline std::vector<TItem> ReadTruth(const std::string& path)
{
    std::vector<TItem> items;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TItem item;
        fields >> item.kind >> item.person >> item.start >> item.stop >> item.name;
        items.push_back(item);
    }
    return items;
}

inline TScore Score(const std::vector<TItem>& truth, const std::vector<TSpeechInterval>& found,
                    const std::vector<std::string>& persons)
{
    TScore score;
    int32_t end = 0;
    for (const TItem& item : truth) end = std::max(end, item.stop);
    for (const TSpeechInterval& i : found) end = std::max(end, i.Stop_ms);
    const size_t frames = size_t(end / 10 + 1);
    auto mark = [&](std::vector<uint8_t>& f, int32_t a, int32_t b, uint8_t value) {
        for (int32_t k = std::max(0, a / 10); k < b / 10 && size_t(k) < frames; k++) f[size_t(k)] = value;
    };
    for (size_t p = 0; p < persons.size(); p++) {
        std::vector<uint8_t> want(frames, 0), got(frames, 0);  // want: 1 speech, 2 either way
        for (const TItem& item : truth)
            if (item.person == persons[p] && item.kind != "sound") mark(want, item.start, item.stop, item.kind == "speech" ? 1 : 2);
        for (const TSpeechInterval& i : found)
            if (i.Track == int(p)) mark(got, i.Start_ms, i.Stop_ms, 1);
        long tp = 0, fp = 0, fn = 0;
        for (size_t k = 0; k < frames; k++) {
            if (want[k] == 2) continue;
            tp += want[k] && got[k];
            fp += !want[k] && got[k];
            fn += want[k] && !got[k];
        }
        score.f1[persons[p]] = tp + fp + fn == 0 ? 1.0 : 2.0 * double(tp) / double(2 * tp + fp + fn);
    }
    for (const TItem& sound : truth) {
        if (sound.kind != "sound") continue;
        score.sounds++;
        for (const TSpeechInterval& i : found) {
            if (i.Start_ms < sound.start || i.Start_ms > sound.stop + 100) continue;
            const std::string& person = persons.at(size_t(i.Track));
            const bool speech = std::any_of(truth.begin(), truth.end(), [&](const TItem& t) {
                return t.kind != "sound" && t.person == person && t.start < i.Stop_ms && t.stop > i.Start_ms;
            });
            if (!speech) {
                score.false_starts.push_back(sound.name + " (" + person + " at " + std::to_string(i.Start_ms) + ")");
                break;
            }
        }
        for (const TItem& speech : truth) {
            if (speech.kind != "speech" || speech.person == sound.person || speech.start > sound.start ||
                speech.stop < sound.stop)
                continue;
            const int track = int(std::find(persons.begin(), persons.end(), speech.person) - persons.begin());
            const bool whole = std::any_of(found.begin(), found.end(), [&](const TSpeechInterval& i) {
                return i.Track == track && i.Start_ms <= sound.start && i.Stop_ms >= sound.stop;
            });
            if (!whole) score.broken.push_back(sound.name + " (" + speech.person + ")");
        }
    }
    return score;
}

}  // namespace meeting
