#pragma once
// Faces of one camera found in pictures taken now and then, and followed over time into
// stable objects: TFaceFinder looks for faces with OpenCV's frontal and profile cascades
// (profiles both ways), over the whole picture or only near where faces were; TFaceTracker
// joins the faces of successive pictures into tracks, bridges the samples in which a face
// was missed (up to MaxGap_ms), starts a new object when a face has really left, and drops
// tracks seen too seldom to be a face.
//
// Not locked: one thread uses an object at a time (montavo-cli prepare keeps a finder per
// thread and a tracker per camera).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

class TFaceFinder {
public:
    struct TSettings {
        int WorkingWidth = 640;  // pictures are searched at most this wide
        int MinFace = 20;        // pixels of the working picture
        double ScaleStep = 1.1;       // near known faces
        double WholeScaleStep = 1.25;  // over the whole picture
        int WholeProfilesEvery = 2;    // whole searches that look for turned faces too: every N-th
        int Neighbours = 3;
    };

    // Loads the cascades from OpenCV's data folder. Throws Exception when the frontal one
    // cannot be loaded.
    explicit TFaceFinder(const TSettings& settings);
    TFaceFinder() : TFaceFinder(TSettings{}) {}

    // The faces in grey (8 bits, one channel, any size), in its pixels: around each box of
    // near (a box twice as large in each direction), and with whole the rest of the picture
    // too. The boxes of near are blanked for the whole search: the search near them finds
    // their faces, and a cascade spends most of its time on windows over a face.
    std::vector<cv::Rect2f> Find(const cv::Mat& grey, const std::vector<cv::Rect2f>& near, bool whole);
    std::vector<cv::Rect2f> Find(const cv::Mat& grey) { return Find(grey, {}, true); }

    // The cascade files looked for (frontal, profile).
    static std::string FrontalPath();
    static std::string ProfilePath();

private:
    TSettings Settings;
    cv::CascadeClassifier Frontal;
    cv::CascadeClassifier Profile;
    bool ProfileLoaded = false;
    cv::Mat Working;  // the picture at the working size, equalised
    unsigned WholeSearches = 0;

    // face > 0: the part surrounds a known face of that side (working pixels), where only
    // faces of about that size are looked for and a frontal sighting ends the search.
    void Search(const cv::Mat& part, const cv::Point2f& origin, float scale, float face, std::vector<cv::Rect2f>& out);
};

class TFaceTracker {
public:
    struct TSettings {
        int MaxGap_ms = 2500;     // a face missed for longer has left; it comes back as a new object
        int MinDetections = 3;    // a track seen fewer times is no face
        double Reach = 0.6;       // how far a face may move per sample, in face widths ...
        double ReachPerSecond = 1.5;  // ... and per second of a gap
        double MaxSizeRatio = 1.7;    // larger changes of size between two sightings are another face
    };

    struct TSample {
        int32_t Time_ms = 0;
        cv::Rect2f Box;
        bool Seen = true;  // false: bridged between two sightings
    };
    struct TTrack {
        int Object = 0;  // from 1, in the order of first sightings
        std::vector<TSample> Samples;  // time order, one per sample time from first to last sighting
        // Over the sightings: the median height, the mean centre and the count.
        float MedianHeight() const;
        cv::Point2f MeanCentre() const;
        int Sightings() const;
    };

    explicit TFaceTracker(const TSettings& settings);
    TFaceTracker() : TFaceTracker(TSettings{}) {}

    // The faces found in the picture of time_ms; times only grow.
    void Add(int32_t time_ms, const std::vector<cv::Rect2f>& faces);
    // Where faces are expected next: the newest box of every track still followed.
    std::vector<cv::Rect2f> Expected() const;
    // Every track with enough sightings, the missed samples between sightings filled in
    // (boxes moved evenly from one sighting to the next), numbered from 1.
    std::vector<TTrack> Tracks() const;

private:
    struct TLive {
        TTrack Track;
        int32_t LastSeen_ms = 0;
        bool Open = true;
    };
    TSettings Settings;
    std::vector<TLive> Live;  // every track so far, open or closed
    std::vector<int32_t> Times;  // every sample time
};

class TAVFile;
class TImg;

// The faces found in the picture of one time.
struct TFaceSighting {
    int32_t Time_ms = 0;
    std::vector<cv::Rect2f> Faces;
};

// The length of file's video in milliseconds; 0 when it has none.
int32_t VideoLength_ms(TAVFile& file);

// How often FindFaces searches the whole picture: search_ms rounded to whole samples.
int WholeSearchStep_ms(int sample_ms, int search_ms);

// Reads the video of file (open for reading with video) every sample_ms from from_ms (a
// multiple of sample_ms) up to to_ms or its end, the frame shown at each time (the nearest
// index), and finds the faces of each with finder (loading its cascades takes longer than
// searching a picture: a thread keeps one for all its parts): near the faces followed, which
// a tracker of the part's own knows, at every sample, and the whole picture at from_ms and
// at the multiples of WholeSearchStep_ms (a part that starts on one costs no extra search).
// A picture with no face followed and no whole search due is not searched. The pictures are
// decoded from path (file's) by a decoder that skips the frames no sample takes; with frame
// given, or a video whose pictures have no 8-bit luma plane, they are file's. A camera's
// parts are read at once and their sightings then followed in time order by one
// TFaceTracker. progress(done_ms) is called after each sample with the part's time done;
// frame(time_ms, picture), when given, gets each sample's 32-bit picture as well (valid
// during the call). Media errors pass as TAVFile::AVFileError.
std::vector<TFaceSighting> FindFaces(TAVFile& file, const std::string& path, TFaceFinder& finder, int sample_ms, int search_ms,
                                     int32_t from_ms, int32_t to_ms,
                                     const std::function<void(int32_t)>& progress,
                                     const std::function<void(int32_t, const TImg&)>& frame = {});
