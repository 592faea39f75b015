// Sequential decode of a compressed AVI through TAVIFile (every frame to 32-bit BGRA) against
// `ffmpeg -threads 1 -i FILE -f null -` (decode only) on the same file, in one run.
//   bench_avi_decode [FILE]
// Without FILE, 20 s of 720x576 MPEG-4 and of MJPEG are made with the ffmpeg command line.
// Prints the best of three wall times of each and the ratio (ours / ffmpeg).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/avifile.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Ours(const std::string& path, int& frames)
{
    const auto start = std::chrono::steady_clock::now();
    TAVIFile file;
    file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo, true);
    frames = file.GetVideoLength();
    unsigned checksum = 0;
    for (int k = 0; k < frames; ++k)
        checksum += file.GetFrame()[k % 1000];
    const double t = Seconds(start);
    if (checksum == 1)
        std::printf(" ");
    return t;
}

double Theirs(const std::string& path)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + path + "' -f null -";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return Seconds(start);
}

void Compare(const std::string& path)
{
    double ours = 1e9, theirs = 1e9;
    int frames = 0;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, Ours(path, frames));
        theirs = std::min(theirs, Theirs(path));
    }
    std::printf("%-40s %5d frames  TAVIFile %.3f s  ffmpeg %.3f s  ratio %.2f\n", path.c_str(), frames,
                ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    if (argc > 1) {
        files.assign(argv + 1, argv + argc);
    } else {
        const std::string dir = std::string(MONTAVO_BINARY_DIR) + "/bench-media";
        std::system(("mkdir -p '" + dir + "'").c_str());
        const std::string source = "-f lavfi -i testsrc2=size=720x576:rate=25:duration=20 ";
        const struct {
            const char* name;
            const char* codec;
        } made[] = {{"mpeg4.avi", "-c:v mpeg4 -q:v 4 -g 25"}, {"mjpeg.avi", "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p"}};
        for (const auto& m : made) {
            const std::string path = dir + "/" + m.name;
            const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + source + m.codec + " '" + path + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "cannot make %s\n", path.c_str());
                return 1;
            }
            files.push_back(path);
        }
    }
    for (const std::string& f : files)
        Compare(f);
    return 0;
}
