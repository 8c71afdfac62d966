/*
 * Entry point: chooses the platform before the application object exists, then runs.
 */
#include "application.h"
#include "startup.h"

int main(int argc, char **argv)
{
    preferX11Platform(argc, argv);
    ZanquilApplication app(argc, argv);
    return runZanquil(app);
}
