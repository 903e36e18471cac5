import { Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { IconArrowLeft, IconChevronRight, IconFingerprint, IconKeyboard, IconPill, type Icon } from '@tabler/icons-react';
import { useState, type ReactNode } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import { es } from '../../text/es';
import { FingerprintView } from './FingerprintView';
import { IdKeypadView } from './IdKeypadView';
import { WhatsNewBadge } from './WhatsNewBadge';
import './login.css';

type Method = 'none' | 'fingerprint' | 'keyboard';

function MethodCard({ icon: CardIcon, gradient, title, subtitle, onPress }: {
  icon: Icon;
  gradient: string;
  title: string;
  subtitle: string;
  onPress: () => void;
}) {
  return (
    <UnstyledButton className="login-method" onClick={onPress}>
      <div className="login-method-icon" style={{ background: gradient }}>
        <CardIcon size={44} color="white" />
      </div>
      <div className="login-method-text">
        <Text className="login-method-title">{title}</Text>
        <Text className="login-method-subtitle">{subtitle}</Text>
      </div>
      <IconChevronRight size={36} color="#94a3b8" />
    </UnstyledButton>
  );
}

function Frame({ children, onBack, dense = false }: { children: ReactNode; onBack?: () => void; dense?: boolean }) {
  return (
    <div className="login-screen">
      {onBack && (
        <UnstyledButton className="login-back" aria-label={es.login.back} onClick={onBack}>
          <IconArrowLeft size={32} color="white" />
        </UnstyledButton>
      )}
      <Stack className={dense ? 'login-content login-content-dense' : 'login-content'} align="center" justify="center" gap="lg">
        {children}
      </Stack>
      <div className="login-footer">
        <FooterClock color="rgba(240,253,250,0.9)" />
      </div>
    </div>
  );
}

function Heading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div style={{ textAlign: 'center' }}>
      <Title order={1} c="white" fz="2.5rem">
        {title}
      </Title>
      <Text c="teal.0" fz="1.25rem">
        {subtitle}
      </Text>
    </div>
  );
}

export function LoginScreen() {
  const [method, setMethod] = useState<Method>('none');
  const { isVisible, hideKeyboard } = useKeyboard();

  const backToChooser = () => {
    if (isVisible) hideKeyboard();
    setMethod('none');
  };

  if (method === 'fingerprint') {
    return (
      <Frame onBack={backToChooser}>
        <Heading title={es.login.fingerprint.title} subtitle={es.login.fingerprint.subtitle} />
        <FingerprintView onUseId={() => setMethod('keyboard')} />
      </Frame>
    );
  }

  if (method === 'keyboard') {
    return (
      <Frame onBack={backToChooser} dense>
        <Heading title={es.login.keypad.title} subtitle={es.login.keypad.subtitle} />
        <IdKeypadView />
      </Frame>
    );
  }

  return (
    <Frame>
      <div className="login-logo">
        <IconPill size={56} color="#0d9488" />
        <WhatsNewBadge />
      </div>
      <Heading title={es.login.title} subtitle={es.login.subtitle} />
      <Stack gap="md" w="100%" maw="36rem">
        <MethodCard
          icon={IconFingerprint}
          gradient="linear-gradient(135deg, #3b82f6, #2563eb)"
          {...es.login.fingerprintCard}
          onPress={() => setMethod('fingerprint')}
        />
        <MethodCard
          icon={IconKeyboard}
          gradient="linear-gradient(135deg, #22c55e, #16a34a)"
          {...es.login.keypadCard}
          onPress={() => setMethod('keyboard')}
        />
      </Stack>
    </Frame>
  );
}
