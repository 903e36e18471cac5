#include "app/kiosk.hpp"

int main(int argc, char** argv)
{
    return tarvo::app::run_kiosk(argc, argv);
}
