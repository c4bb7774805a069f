#pragma once

#include <QObject>
#include <QPointer>

namespace kormaq {

/// A delegate reference that does not keep its target alive: it reads as null once the
/// target QObject is destroyed. Targets that are not QObjects read as null at once.
template <typename Interface> class WeakDelegate {
public:
    void set(Interface* target) {
        target_ = target;
        guard_ = dynamic_cast<QObject*>(target);
    }
    Interface* get() const { return guard_ ? target_ : nullptr; }

private:
    Interface* target_ = nullptr;
    QPointer<QObject> guard_;
};

} // namespace kormaq
