// Stands in for a file manager in the real-window test: a window that, pressed, drags the files
// named on its command line, offering to copy or move them.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent *) override {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        // What the window under the pointer would do with a drop, whenever that changes.
        connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            std::printf("target: %s\n", action == Qt::CopyAction   ? "copy"
                                        : action == Qt::MoveAction ? "move"
                                        : action == Qt::LinkAction ? "link"
                                                                   : "none");
            std::fflush(stdout);
        });
        std::printf("dragging\n");
        std::fflush(stdout);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction);
        std::printf("%s\n", action == Qt::CopyAction   ? "copied"
                            : action == Qt::MoveAction ? "moved"
                                                       : "refused");
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (const QString &path : QApplication::arguments().mid(1))
        urls << QUrl::fromLocalFile(path);
    DragSource source(urls);
    source.setWindowTitle("Drag source");
    source.resize(120, 120);
    source.show();
    return QApplication::exec();
}
