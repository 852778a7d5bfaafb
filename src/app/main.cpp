// Tolvane: repairs AVI files in place. One window; everything else happens
// in its event handlers.
#include "app/application.h"
#include "app/unit1.h"

int main(int argc, char* argv[]) {
    tolvane::app::Application application(argc, argv);
    return application.run([] {
        tolvane::app::TForm1 form;
        form.show();
        return tolvane::app::Application::exec();
    });
}
