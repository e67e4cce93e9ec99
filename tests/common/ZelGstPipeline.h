// A gst-launch-1.0 process running one pipeline through the shared program runner (stopped when
// it outlives the test). The pipeline text is split at spaces; the pipelines of the tests quote
// nothing.
#ifndef ZEL_TESTS_COMMON_GST_PIPELINE_H
#define ZEL_TESTS_COMMON_GST_PIPELINE_H

#include <string>

#include "common/ZelPeerProcess.h"

namespace zeltest {

inline PeerProgram GstPipeline(const std::string &pipeline, const std::string &outputPath = "/dev/null")
{
    PeerProgram program;
    program.argv = {"gst-launch-1.0", "-q"};
    std::size_t i = 0;
    while (i < pipeline.size()) {
        const std::size_t sp = pipeline.find(' ', i);
        const std::string word = pipeline.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        if (!word.empty()) program.argv.push_back(word);
        if (sp == std::string::npos) break;
        i = sp + 1;
    }
    program.outputPath = outputPath;
    program.ready = [](PeerProcess &) { return true; };
    return program;
}

} // namespace zeltest

#endif
