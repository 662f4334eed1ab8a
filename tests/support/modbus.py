"""A real Modbus RTU slave, from pymodbus, on a pseudo-terminal."""

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext
from pymodbus.factory import ServerDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from support.serial_peer import SerialPeer


class ModbusSlave(SerialPeer):
    """Has 100 of each kind of item: the bits are off, and register n holds 1000 + n.

    Plug it into a SerialHub as `serial_hub.MODBUS`.
    """

    def __init__(self, address=1):
        self.address = address
        self.damages = []  # Each changes one of the next replies on its way: bytes in, bytes out.
        bits, registers = [False] * 100, range(1000, 1100)
        self.store = ModbusSlaveContext(
            co=ModbusSequentialDataBlock(0, bits), di=ModbusSequentialDataBlock(0, bits),
            hr=ModbusSequentialDataBlock(0, registers), ir=ModbusSequentialDataBlock(0, registers),
            zero_mode=True)
        self._framer = ModbusRtuFramer(ServerDecoder())
        super().__init__()

    def holding_registers(self, first, count):
        return self.store.getValues(3, first, count)

    def consume(self, pending):
        self._framer.processIncomingPacket(pending, self._answer, unit=[self.address])
        return len(pending)

    def _answer(self, request):
        response = request.execute(self.store)
        response.unit_id = request.unit_id
        reply = self._framer.buildPacket(response)
        self.send(self.damages.pop(0)(reply) if self.damages else reply)
