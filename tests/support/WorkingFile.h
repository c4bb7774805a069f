#pragma once

#include <QString>

namespace kormaq::test {

/// 4 s of picture and sound written at `path` as the recorder writes its working file
/// (fragmented MP4), cut after `keep` of its bytes (a share of the file) as a kill leaves it.
/// Fails the test (ASSERT) when it cannot.
void makeWorkingFile(const QString& path, double keep);

} // namespace kormaq::test
