#include "platform/codec/SampleAttachments.h"

#include <QMetaType>
#include <QVariantMap>

namespace platform::codec {

namespace {

bool isBooleanTrue(const QVariantMap& dictionary, const char* key) {
    const auto found = dictionary.constFind(QString::fromLatin1(key));
    if (found == dictionary.constEnd())
        return false;
    // Only a real Boolean counts: a 1 or a "true" string is not the flag.
    return found->metaType().id() == QMetaType::Bool && found->toBool();
}

} // namespace

bool isSyncSample(const MediaSample& sample) {
    if (!sample.attachments || sample.attachments->isEmpty())
        return true;
    for (const QVariant& entry : *sample.attachments)
        if (entry.metaType().id() != QMetaType::QVariantMap)
            return true; // not a list of dictionaries
    const QVariantMap first = sample.attachments->constFirst().toMap();
    return !isBooleanTrue(first, MediaSample::attachmentNotSync) &&
           !isBooleanTrue(first, MediaSample::attachmentDependsOnOthers);
}

} // namespace platform::codec
