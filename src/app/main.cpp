// Tolvane: repairs AVI files in place. One window; everything else happens
// in its event handlers.
#include <QTimer>

#include "app/application.h"
#include "app/file_drop.h"
#include "app/unit1.h"

int main(int argc, char* argv[]) {
    tolvane::app::Application application(argc, argv);
    return application.run([] {
        tolvane::app::TForm1 form;
        form.show();
        // `tolvane FILE`: the name goes into the box from the event loop, as
        // a typed one would, so the inspection runs as an event handler.
        const QString file = tolvane::app::startupFile(QCoreApplication::arguments());
        QTimer::singleShot(0, &form, [&form, file] { form.openFile(file); });
        return tolvane::app::Application::exec();
    });
}
