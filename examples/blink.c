/* Example firmware for an ATmega2560 board: blinks the LED on PB7
 * (pin 13 of an Arduino Mega). Built into blink.hex by build-example.sh. */
#define F_CPU 16000000UL
#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB |= _BV(DDB7);
  for (;;) {
    PORTB ^= _BV(PORTB7);
    _delay_ms(500);
  }
}
