import { Group, List, Modal, Text, ThemeIcon } from '@mantine/core';
import { IconCheck, IconConfetti } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { es } from '../../text/es';
import { confettiBurst, confettiStream } from './confetti';

export function WhatsNewBadge() {
  const [textIndex, setTextIndex] = useState(0);
  const [taps, setTaps] = useState(0);
  const [notesOpen, setNotesOpen] = useState(false);
  const stopStream = useRef<(() => void) | null>(null);

  useEffect(() => {
    const timer = window.setInterval(() => setTextIndex((i) => (i + 1) % es.login.badge.length), 3000);
    return () => {
      window.clearInterval(timer);
      stopStream.current?.();
    };
  }, []);

  const tap = () => {
    if (taps < 2) {
      setTaps(taps + 1);
      confettiBurst();
      return;
    }
    setTaps(0);
    stopStream.current?.();
    stopStream.current = confettiStream();
    setNotesOpen(true);
  };

  return (
    <>
      <button type="button" className="login-badge-hit" onClick={tap}>
        <span className="login-badge">{es.login.badge[textIndex]}</span>
      </button>
      <Modal
        opened={notesOpen}
        onClose={() => setNotesOpen(false)}
        title={
          <Group gap="xs">
            <IconConfetti size={26} />
            <span>{es.login.releaseNotes.title}</span>
          </Group>
        }
      >
        <Text fw={700} mb="sm">
          {es.login.releaseNotes.unlocked}
        </Text>
        <List
          spacing="xs"
          icon={
            <ThemeIcon color="teal" size={22} radius="xl">
              <IconCheck size={14} />
            </ThemeIcon>
          }
        >
          {es.login.releaseNotes.items.map((item) => (
            <List.Item key={item}>{item}</List.Item>
          ))}
        </List>
      </Modal>
    </>
  );
}
