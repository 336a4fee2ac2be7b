// The firmware cipher, as the window calls it.

#include "app/main.h"

#include "firmware/core/FirmwareKey.h"

void MainWindow::Crypt(char* buffer, unsigned long length, char* key, unsigned long keyLength) {
    firmwareCipher(reinterpret_cast<unsigned char*>(buffer), length,
                   reinterpret_cast<const unsigned char*>(key), keyLength);
}
