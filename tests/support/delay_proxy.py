"""A TCP relay on loopback that holds every chunk for a fixed time in each direction, so that a
round trip through it takes twice that: a slow network for the start-up benchmark, where the
kernel has no netem. Bytes keep their order; a connection's close travels after its last bytes."""
import asyncio
import threading
import time


class DelayProxy:
    def __init__(self, target_host, target_port, one_way_seconds):
        self.target = (target_host, target_port)
        self.delay = one_way_seconds
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        self.port = None

        async def serve():
            server = await asyncio.start_server(self.connection, "127.0.0.1", 0)
            self.port = server.sockets[0].getsockname()[1]
            started.set()
            async with server:
                await server.serve_forever()

        self.thread = threading.Thread(target=lambda: self.loop.run_until_complete(serve()),
                                       daemon=True)
        self.thread.start()
        if not started.wait(10):
            raise RuntimeError("the delaying proxy did not start")

    def address(self):
        return "http://127.0.0.1:%d" % self.port

    async def pipe(self, reader, writer):
        queue = asyncio.Queue()

        async def read():
            while True:
                data = await reader.read(65536)
                await queue.put((time.monotonic() + self.delay, data))
                if not data:
                    return

        async def write():
            while True:
                due, data = await queue.get()
                pause = due - time.monotonic()
                if pause > 0:
                    await asyncio.sleep(pause)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        try:
            await asyncio.gather(read(), write())
        except (ConnectionError, OSError):
            pass

    async def connection(self, client_reader, client_writer):
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*self.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self.pipe(client_reader, upstream_writer),
                             self.pipe(upstream_reader, client_writer))
        for writer in (client_writer, upstream_writer):
            writer.close()
